/*
 * Pins the JSON text that a report gives for a result code, and what comes back when a collection
 * throws. A table holds whole texts for four codes, while a second test parses the output for
 * other codes too and checks how the fields agree. The last test hands stub collections to
 * ReportWithoutExceptions: a returned string comes through unchanged, and a throw becomes the
 * report for kResultNotStarted.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <string>

#include <nlohmann/json.hpp>

#include "collect/report.h"
#include "collect/stability_log.h"

namespace {

using ambrel::Report;

struct ReportCase {
  std::uint32_t code;
  const char* text;
};

// The exact texts of the three outcomes, and of the archive failure.
const ReportCase kCases[] = {
    {0,
     R"({"baseInfos":[],"checkItems":[{"errorCode":0,"itemName":"{ICON_REPAIR}","itemValue":true}],"checkResult":true,"class":"StabilityLog","className":"Ambrel","errorCode":0})"},
    {28672,
     R"({"baseInfos":[],"checkItems":[{"errorCode":28672,"itemName":"{ICON_REPAIR}","itemValue":false}],"checkResult":false,"class":"StabilityLog","className":"Ambrel","errorCode":28672})"},
    {28673,
     R"({"baseInfos":[],"checkItems":[{"errorCode":28673,"itemName":"{ICON_REPAIR}","itemValue":false}],"checkResult":false,"class":"StabilityLog","className":"Ambrel","errorCode":28673})"},
    {28674,
     R"({"baseInfos":[],"checkItems":[{"errorCode":28674,"itemName":"{ICON_REPAIR}","itemValue":false}],"checkResult":false,"class":"StabilityLog","className":"Ambrel","errorCode":28674})"},
};

TEST(Report, TextsAreExactByteForByte) {
  for (const ReportCase& c : kCases) {
    EXPECT_EQ(Report().Complete(c.code), c.text) << c.code;
  }
}

TEST(Report, InvariantsHoldForAnyCode) {
  for (std::uint32_t code : {0u, 1u, 0x7000u, 0x7001u, 0x7002u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    const std::string text = Report().Complete(code);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(text.rfind("{\"baseInfos\":[]", 0), 0u) << text;
    const nlohmann::json report = nlohmann::json::parse(text);
    // Stops the test on a signed or non-numeric value, before the conversion below could hide or
    // throw on it.
    ASSERT_TRUE(report["errorCode"].is_number_unsigned()) << code;
    EXPECT_EQ(report["errorCode"].get<std::uint32_t>(), code);
    // Must be fatal, since element 0 is read next and indexing an empty const array is undefined.
    ASSERT_EQ(report["checkItems"].size(), 1u);
    const nlohmann::json& item = report["checkItems"][0];
    EXPECT_TRUE(item["errorCode"].is_number_unsigned());
    EXPECT_EQ(item["errorCode"], report["errorCode"]);
    EXPECT_EQ(item["itemName"], "{ICON_REPAIR}");
    EXPECT_EQ(report["checkResult"].get<bool>(), code == 0);
    EXPECT_EQ(item["itemValue"], report["checkResult"]);
    EXPECT_TRUE(report["baseInfos"].is_array());
    EXPECT_TRUE(report["baseInfos"].empty());
    EXPECT_EQ(report.size(), 6u);
    EXPECT_EQ(text.find_first_of(" \n"), std::string::npos);
  }
  // The largest code is written as an unsigned decimal.
  EXPECT_NE(Report().Complete(0xFFFFFFFFu).find("\"errorCode\":4294967295}"), std::string::npos);
}

TEST(Report, EachReportStartsAfresh) {
  Report first;
  const std::string a = first.Complete(28672);
  // The first report is still alive here, so an item or code shared between objects would show up
  // in this text.
  const std::string b = Report().Complete(0);
  EXPECT_EQ(a, kCases[1].text);
  EXPECT_EQ(b, kCases[0].text);
}

}  // namespace

namespace {

std::string Collected(ambrel::CollectionStage*) { return "collected"; }
std::string Throwing(ambrel::CollectionStage*) { throw std::bad_alloc(); }
// An int is not a std::exception, so only a catch-all handler stops it.
std::string ThrowingAnything(ambrel::CollectionStage*) { throw 42; }

TEST(ReportWithoutExceptions, NothingEscapesTheExport) {
  EXPECT_EQ(ambrel::ReportWithoutExceptions(&Collected), "collected");
  for (auto* collection : {&Throwing, &ThrowingAnything}) {
    EXPECT_EQ(ambrel::ReportWithoutExceptions(collection),
              ambrel::Report().Complete(ambrel::kResultNotStarted));
  }
}

}  // namespace
