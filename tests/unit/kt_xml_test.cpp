/*
 * Checks that the wrappers around tinyxml2 nodes behave as bare pointers: they store what they are
 * given, share the node when assigned and leave it alone when destroyed. A small document is
 * parsed for each test and owns the nodes, while the wrappers borrow them. The zeroing method is
 * checked apart, since it writes as many bytes as its caller names, whatever the size of the
 * class.
 */
#include <gtest/gtest.h>

#include <cstring>

#include <tinyxml2.h>

#include "xml/kt_xml.h"

namespace {

// GoogleTest makes a new fixture object per test, so an attribute changed in one test is back to
// "error" in the next.
class KtXmlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(document_.Parse(R"(<log level="error"><entry/></log>)"), tinyxml2::XML_SUCCESS);
    element_ = document_.RootElement();
    // tinyxml2 hands out the first attribute as const; the cast is sound because the document that
    // owns it is not const.
    attribute_ = const_cast<tinyxml2::XMLAttribute*>(element_->FirstAttribute());
  }
  // Owns the nodes that the two pointers below refer to, so they are valid as long as the fixture
  // lives.
  tinyxml2::XMLDocument document_;
  tinyxml2::XMLElement* element_ = nullptr;
  tinyxml2::XMLAttribute* attribute_ = nullptr;
};

TEST_F(KtXmlTest, LayoutIsOnePointerOrOneWord) {
  EXPECT_EQ(sizeof(KtXmlElement), sizeof(void*));
  EXPECT_EQ(sizeof(KtXmlAttribute), sizeof(void*));
  EXPECT_EQ(sizeof(KtXMLDocument), 4u);
}

TEST_F(KtXmlTest, ConstructionStoresThePointerNullIncluded) {
  EXPECT_EQ(KtXmlElement().element(), nullptr);
  EXPECT_EQ(KtXmlElement(nullptr).element(), nullptr);
  EXPECT_EQ(KtXmlElement(element_).element(), element_);
  EXPECT_EQ(KtXmlAttribute(nullptr).attribute(), nullptr);
  EXPECT_EQ(KtXmlAttribute(attribute_).attribute(), attribute_);
  EXPECT_EQ(KtXMLDocument().handle(), 0u);
}

TEST_F(KtXmlTest, AssignmentSharesOneNode) {
  KtXmlElement first(element_);
  KtXmlElement second;
  KtXmlElement& result = (second = first);
  EXPECT_EQ(&result, &second);
  EXPECT_EQ(second.element(), first.element());
  // A write through one wrapper is read back through the other, which a copied node would not
  // show.
  second.element()->SetAttribute("level", "warn");
  EXPECT_STREQ(first.element()->Attribute("level"), "warn");

  KtXmlAttribute a(attribute_);
  KtXmlAttribute b(nullptr);
  EXPECT_EQ(&(b = a), &b);
  EXPECT_EQ(b.attribute(), attribute_);
}

TEST_F(KtXmlTest, SelfAssignmentKeepsThePointer) {
  KtXmlElement element(element_);
  KtXmlElement& alias = element;
  element = alias;
  EXPECT_EQ(element.element(), element_);
  KtXmlAttribute attribute(attribute_);
  KtXmlAttribute& alias_attribute = attribute;
  attribute = alias_attribute;
  EXPECT_EQ(attribute.attribute(), attribute_);
}

TEST_F(KtXmlTest, DestroyingAWrapperLeavesTheNodeReadable) {
  KtXmlElement survivor(element_);
  {
    // These two end with the inner scope; had they freed their nodes, the reads below would touch
    // released memory.
    KtXmlElement copy(element_);
    KtXmlAttribute attribute(attribute_);
  }
  EXPECT_STREQ(survivor.element()->Name(), "log");
  EXPECT_STREQ(survivor.element()->Attribute("level"), "error");
  EXPECT_NE(survivor.element()->FirstChildElement("entry"), nullptr);
}

TEST_F(KtXmlTest, ZeroingWithTheClassSizeNullsThePointer) {
  KtXmlElement element(element_);
  element.__autoclassinit2(sizeof(KtXmlElement));
  EXPECT_EQ(element.element(), nullptr);
  KtXmlAttribute attribute(attribute_);
  attribute.__autoclassinit2(sizeof(KtXmlAttribute));
  EXPECT_EQ(attribute.attribute(), nullptr);
  EXPECT_STREQ(element_->Name(), "log");  // the node is untouched
}

TEST_F(KtXmlTest, ZeroingCoversTheBytesTheCallerGivesAndNoMore) {
  // The caller's object begins with the handle and is larger: the count is
  // its size, and all of it is zeroed; what lies before and after stays.
  struct Guarded {
    unsigned char before[8];
    KtXMLDocument document;
    unsigned char rest[12];
    unsigned char after[8];
  };
  Guarded guarded;
  std::memset(static_cast<void*>(&guarded), 0xAB, sizeof(guarded));
  // 4 bytes of handle and 12 of rest make 16, which ends right where the second guard begins.
  guarded.document.__autoclassinit2(sizeof(KtXMLDocument) + sizeof guarded.rest);
  for (unsigned char byte : guarded.before) EXPECT_EQ(byte, 0xAB);
  EXPECT_EQ(guarded.document.handle(), 0u);
  for (unsigned char byte : guarded.rest) EXPECT_EQ(byte, 0);
  for (unsigned char byte : guarded.after) EXPECT_EQ(byte, 0xAB);

  std::memset(static_cast<void*>(&guarded.document), 0xFF, sizeof(KtXMLDocument));
  // A count below the class size clears just the first two bytes. On a little-endian machine those
  // are the low half, so 0xFFFFFFFF becomes 0xFFFF0000.
  guarded.document.__autoclassinit2(2);
  EXPECT_EQ(guarded.document.handle() & 0xFFFFu, 0u);
  EXPECT_EQ(guarded.document.handle() >> 16, 0xFFFFu);

  // A count of zero writes nothing, and the pointer survives.
  KtXmlElement element(element_);
  element.__autoclassinit2(0);
  EXPECT_EQ(element.element(), element_);
}

}  // namespace
