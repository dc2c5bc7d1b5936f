// The rule by which Windows access lists let accounts other than the
// administrators change what runs as administrator, and whose folder is
// another account's: owners and access entries as the system gives them
// (the installer's, Program Files', a user's, Wine's), with made-up SIDs.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "access_rule.h"

namespace {

using platform::access::Ace;
using platform::access::Descriptor;
using platform::access::Place;

// Well-known SIDs, the same on every Windows machine, so the cases can spell them out. Full access
// for the administrators, the system or the trusted installer counts as no other writer.
constexpr char kAdministrators[] = "S-1-5-32-544";
constexpr char kSystem[] = "S-1-5-18";
constexpr char kTrustedInstaller[] =
    "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
// The three groups from here on take in ordinary accounts, so a right to change something that is
// given to one of them is reported.
constexpr char kUsers[] = "S-1-5-32-545";
constexpr char kAuthenticatedUsers[] = "S-1-5-11";
constexpr char kEveryone[] = "S-1-1-0";
// CREATOR OWNER and OWNER RIGHTS stand for whoever owns the object. The cases expect their rights
// to be counted as the owner's: nothing to report for an administrators' folder, the user's own
// for a user's.
constexpr char kCreatorOwner[] = "S-1-3-0";
constexpr char kOwnerRights[] = "S-1-3-4";
// An ordinary account: the numbers after 21 name its machine or domain and the last one the
// account. The owner test changes only that last number, to 1002, to get a different account of
// the same machine.
constexpr char kUser[] = "S-1-5-21-1004336348-1177238915-682003330-1001";
// Wine's one account, and the owner it gives another Unix user's files.
constexpr char kWineUser[] = "S-1-5-21-0-0-0-1000";
constexpr char kAnonymous[] = "S-1-5-7";

// All the standard rights (0x1f0000) and all the file rights (0x1ff), so it holds DELETE,
// WRITE_DAC, WRITE_OWNER and FILE_DELETE_CHILD.
constexpr std::uint32_t kFullAccess = 0x1f01ff;       // FA
// Holds DELETE (0x10000) and both add bits, but not FILE_DELETE_CHILD (0x40), WRITE_DAC or
// WRITE_OWNER; the texts expected for Modify follow from this.
constexpr std::uint32_t kModify = 0x1301bf;           // M
// Has no bit that changes anything, so a case that combines it with others expects only the added
// bits to be reported.
constexpr std::uint32_t kReadExecute = 0x1200a9;      // RX
// On a file the same two bits mean writing and appending data.
constexpr std::uint32_t kAddBoth = 0x6;               // AD and WD: add files and folders
// Modify plus 0x40, hence FILE_DELETE_CHILD in the text expected for it.
constexpr std::uint32_t kWineOthersWrite = 0x1301ff;  // Wine, mode o+w
// Passes the entry on to files and folders made inside; without the next flag it still applies to
// the folder itself.
constexpr std::uint8_t kObjectContainerInherit = 0x03;
// The entry does not apply to the object that carries it, only to what inherits it, so even Modify
// with this flag makes nobody a writer here.
constexpr std::uint8_t kInheritOnly = 0x08;

// Ace takes the flags before the mask, the reverse of the order here; both are integers, so keep
// the two apart when changing either.
Ace Allow(const char* sid, std::uint32_t mask, std::uint8_t flags = 0) {
  return Ace{true, flags, mask, sid};
}
// Denying entries subtract nothing: with Everyone denied both add rights ahead of an entry that
// allows them to Users, Users are still reported.
Ace Deny(const char* sid, std::uint32_t mask) { return Ace{false, 0, mask, sid}; }

// The installer's rights under Program Files.
std::vector<Ace> Installed() {
  // None of these six entries makes another account a writer, so a case that appends to them
  // expects only what it appended.
  return {Allow(kTrustedInstaller, kFullAccess),
          Allow(kSystem, kModify),
          Allow(kAdministrators, kModify),
          Allow(kUsers, kReadExecute),
          Allow(kCreatorOwner, 0x10000000, kObjectContainerInherit | kInheritOnly),
          Allow(kUsers, 0xa0000000, kObjectContainerInherit | kInheritOnly)};
}

// Appends the further entries in the order given, to a copy of the list. The order shows in the
// result: an entry for the user before one for Users is described first.
template <typename... More>
std::vector<Ace> With(std::vector<Ace> aces, More... more) {
  (aces.push_back(more), ...);
  return aces;
}

// Each case goes through two steps: OtherWriters finds who else holds rights that matter at that
// place, and DescribeWriters turns them into text. Rights that one account gets from several
// entries come out as one writer: CREATOR OWNER with Modify and OWNER RIGHTS with both add bits
// give a single owner with the two add rights and DELETE.
TEST(AccessRule, OnlyTheAdministratorsChangeWhatRunsAsAdministrator) {
  // Only these two SIDs have names, and they are shown as the name with the SID in brackets; any
  // other is shown as the bare SID, such as S-1-5-11.
  const std::map<std::string, std::string> names = {{kUsers, "BUILTIN\\Users"}, {kUser, "PC\\bob"}};
  const struct {
    const char* name;
    // The owner, whether there is an access list at all, and its entries. The flag matters when
    // there are no entries: with no list everyone may do everything, with an empty one nobody is
    // granted anything.
    Descriptor descriptor;
    // Above the host folder the add rights do not count: Modify yields only DELETE there, but both
    // add rights and DELETE inside.
    Place place;
    // One more SID to count with the administrators. Wine's account with full access is no writer
    // when given here, and is reported as the owner when not.
    const char* also_trusted;
    // Chooses only the wording: 0x6 reads FILE_ADD_FILE, FILE_ADD_SUBDIRECTORY for a folder and
    // FILE_WRITE_DATA, FILE_APPEND_DATA for a file. The search for writers does not get it.
    bool folder;
    // Compared exactly: rights run from the lowest bit to the highest with commas between them,
    // and writers are parted by semicolons.
    std::string writers;  // in words; empty: nobody else
  } cases[] = {
      {"the installer's folder under Program Files",
       {kTrustedInstaller, true, Installed()},
       Place::kInside,
       "",
       true,
       ""},
      {"a file of the administrators'",
       {kAdministrators, true, {Allow(kAdministrators, kFullAccess), Allow(kSystem, kFullAccess)}},
       Place::kInside,
       "",
       false,
       ""},
      {"a folder that a user owns, whatever its entries",
       {kUser, true, {Allow(kAdministrators, kFullAccess)}},
       Place::kInside,
       "",
       true,
       "owner PC\\bob (" + std::string(kUser) + ")"},
      {"no owner that can be told",
       {"", true, {Allow(kAdministrators, kFullAccess)}},
       Place::kInside,
       "",
       true,
       "no owner that can be told"},
      {"users who may add files and folders inside",
       {kAdministrators, true, With(Installed(), Allow(kUsers, kReadExecute | kAddBoth))},
       Place::kInside,
       "",
       true,
       "BUILTIN\\Users (S-1-5-32-545): FILE_ADD_FILE, FILE_ADD_SUBDIRECTORY"},
      {"the same for a file: they may write it",
       {kAdministrators, true, With(Installed(), Allow(kUsers, kReadExecute | kAddBoth))},
       Place::kInside,
       "",
       false,
       "BUILTIN\\Users (S-1-5-32-545): FILE_WRITE_DATA, FILE_APPEND_DATA"},
      {"adding entries above the host folder (C:\\) changes nothing on the way",
       {kTrustedInstaller, true, With(Installed(), Allow(kAuthenticatedUsers, 0x4))},
       Place::kAbove,
       "",
       true,
       ""},
      {"Modify above the host folder lets the folder be renamed away",
       {kSystem, true, With(Installed(), Allow(kAuthenticatedUsers, kModify))},
       Place::kAbove,
       "",
       true,
       "S-1-5-11: DELETE"},
      {"Modify inside",
       {kSystem, true, With(Installed(), Allow(kAuthenticatedUsers, kModify))},
       Place::kInside,
       "",
       true,
       "S-1-5-11: FILE_ADD_FILE, FILE_ADD_SUBDIRECTORY, DELETE"},
      {"deleting what a folder holds, whatever the entries' own lists say",
       {kAdministrators, true, With(Installed(), Allow(kEveryone, kReadExecute | 0x40))},
       Place::kAbove,
       "",
       true,
       "S-1-1-0: FILE_DELETE_CHILD"},
      {"rewriting the list, or taking the ownership",
       {kAdministrators, true,
        With(Installed(), Allow(kUser, kReadExecute | 0x40000), Allow(kUsers, 0x80000))},
       Place::kAbove,
       "",
       true,
       "PC\\bob (" + std::string(kUser) +
           "): WRITE_DAC; BUILTIN\\Users (S-1-5-32-545): WRITE_OWNER"},
      {"generic rights that apply to the entry itself",
       {kAdministrators, true,
        With(Installed(), Allow(kUser, 0x10000000), Allow(kUsers, 0x40000000))},
       Place::kInside,
       "",
       true,
       "PC\\bob (" + std::string(kUser) +
           "): GENERIC_ALL; BUILTIN\\Users (S-1-5-32-545): "
           "GENERIC_WRITE"},
      {"generic write above the host folder adds entries only",
       {kAdministrators, true, With(Installed(), Allow(kUsers, 0x40000000))},
       Place::kAbove,
       "",
       true,
       ""},
      {"rights that apply only to what is made inside",
       {kAdministrators, true,
        With(Installed(), Allow(kUsers, kModify, kObjectContainerInherit | kInheritOnly))},
       Place::kInside,
       "",
       true,
       ""},
      {"an entry that denies takes nothing from another's allow",
       {kAdministrators, true,
        With(Installed(), Deny(kEveryone, kAddBoth), Allow(kUsers, kReadExecute | kAddBoth))},
       Place::kInside,
       "",
       true,
       "BUILTIN\\Users (S-1-5-32-545): FILE_ADD_FILE, FILE_ADD_SUBDIRECTORY"},
      {"CREATOR OWNER and OWNER RIGHTS of an administrators' folder",
       {kAdministrators, true,
        With(Installed(), Allow(kCreatorOwner, kFullAccess), Allow(kOwnerRights, kFullAccess))},
       Place::kInside,
       "",
       true,
       ""},
      {"CREATOR OWNER and OWNER RIGHTS of a user's folder are that user",
       {kUser, true, {Allow(kCreatorOwner, kModify), Allow(kOwnerRights, kAddBoth)}},
       Place::kInside,
       "",
       true,
       "owner PC\\bob (" + std::string(kUser) + "): FILE_ADD_FILE, FILE_ADD_SUBDIRECTORY, DELETE"},
      {"no access list: everyone may do everything",
       {kAdministrators, false, {}},
       Place::kAbove,
       "",
       true,
       "S-1-1-0: FILE_DELETE_CHILD, DELETE, WRITE_DAC, WRITE_OWNER, GENERIC_ALL"},
      {"an empty access list: the owner alone",
       {kAdministrators, true, {}},
       Place::kInside,
       "",
       true,
       ""},
      // Wine's descriptors, made from the Unix owner and mode.
      {"Wine, mode 0755 of the Unix user: its account counted with the administrators",
       {kWineUser,
        true,
        {Allow(kSystem, kFullAccess, kObjectContainerInherit),
         Allow(kWineUser, kFullAccess, kObjectContainerInherit),
         Allow(kEveryone, kReadExecute, kObjectContainerInherit)}},
       Place::kInside,
       kWineUser,
       true,
       ""},
      {"Wine's account where it is not counted",
       {kWineUser, true, {Allow(kSystem, kFullAccess), Allow(kWineUser, kFullAccess)}},
       Place::kInside,
       "",
       true,
       "owner S-1-5-21-0-0-0-1000: FILE_ADD_FILE, FILE_ADD_SUBDIRECTORY, FILE_DELETE_CHILD, "
       "DELETE, WRITE_DAC, WRITE_OWNER"},
      {"Wine, a mode that lets others write",
       {kWineUser,
        true,
        {Allow(kSystem, kFullAccess), Allow(kWineUser, kFullAccess),
         Allow(kEveryone, kWineOthersWrite)}},
       Place::kInside,
       kWineUser,
       true,
       "S-1-1-0: FILE_ADD_FILE, FILE_ADD_SUBDIRECTORY, FILE_DELETE_CHILD, DELETE"},
      {"Wine, a file of another Unix user",
       {kAnonymous,
        true,
        {Allow(kSystem, kFullAccess), Allow(kAnonymous, kFullAccess),
         Allow(kEveryone, kReadExecute)}},
       Place::kInside,
       kWineUser,
       false,
       "owner S-1-5-7: FILE_WRITE_DATA, FILE_APPEND_DATA, FILE_DELETE_CHILD, DELETE, WRITE_DAC, "
       "WRITE_OWNER"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto writers = platform::access::OtherWriters(c.descriptor, c.place, c.also_trusted);
    EXPECT_EQ(platform::access::DescribeWriters(writers, c.folder, names), c.writers);
    // Checks the list itself as well, so a writer whose description came out blank could not pass
    // for nobody.
    EXPECT_EQ(writers.empty(), c.writers.empty());
  }
}

// Owners that count with the administrators, and the process's own account, are not another
// account; nor is an owner that could not be told.
TEST(AccessRule, AFolderOfAnotherAccountIsNamedByItsOwner) {
  const struct {
    const char* owner;
    bool other;
  } cases[] = {
      {kUser, false},  // this process's own account
      {kAdministrators, false},
      {kSystem, false},
      {kTrustedInstaller, false},
      {"S-1-5-21-1004336348-1177238915-682003330-1002", true},
      {kAnonymous, true},  // Wine: another Unix user's
      {"", false},         // not told
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.owner);
    // The second argument is the account the process is taken to run as, fixed here so that the
    // result does not depend on who runs the tests.
    EXPECT_EQ(platform::access::IsOtherOwner(c.owner, kUser), c.other);
  }
}

}  // namespace
