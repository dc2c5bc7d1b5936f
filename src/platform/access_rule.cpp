/*
 * Decides from an owner and an access list which accounts outside the administration could change
 * an entry, and puts them into words. Counted picks the rights that matter for the place,
 * OtherWriters masks each allow entry with them and merges the results by SID, and DescribeWriters
 * turns that list into text through kRightNames. Nothing here calls the system or keeps state, so
 * results depend on the arguments alone.
 */
#include "access_rule.h"

#include <algorithm>
#include <utility>

namespace platform::access {
namespace {

constexpr char kAdministrators[] = "S-1-5-32-544";
constexpr char kSystem[] = "S-1-5-18";
constexpr char kTrustedInstaller[] =
    "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
constexpr char kCreatorOwner[] = "S-1-3-0";
constexpr char kOwnerRights[] = "S-1-3-4";
constexpr char kEveryone[] = "S-1-1-0";

// What lets an account delete, rename or re-own an entry, wherever it is.
constexpr std::uint32_t kReplaceRights = kDelete | kWriteDac | kWriteOwner | kGenericAll;
// What a folder's entry gives over the entries in it, whatever their own
// lists say.
constexpr std::uint32_t kChildRights = kDeleteChild;
// What lets an account change what a file holds, or add to a folder.
constexpr std::uint32_t kContentRights = kWriteData | kAppendData | kGenericWrite;

std::uint32_t Counted(Place place) {
  return kReplaceRights | kChildRights | (place == Place::kInside ? kContentRights : 0);
}

struct RightName {
  std::uint32_t bit;
  const char* file;
  const char* folder;
};

// The rows set the order in which rights are printed. They cover every bit that Counted can
// return; a bit added there without a row here would yield a writer whose right is never named.
constexpr RightName kRightNames[] = {
    {kWriteData, "FILE_WRITE_DATA", "FILE_ADD_FILE"},
    {kAppendData, "FILE_APPEND_DATA", "FILE_ADD_SUBDIRECTORY"},
    {kDeleteChild, "FILE_DELETE_CHILD", "FILE_DELETE_CHILD"},
    {kDelete, "DELETE", "DELETE"},
    {kWriteDac, "WRITE_DAC", "WRITE_DAC"},
    {kWriteOwner, "WRITE_OWNER", "WRITE_OWNER"},
    {kGenericAll, "GENERIC_ALL", "GENERIC_ALL"},
    {kGenericWrite, "GENERIC_WRITE", "GENERIC_WRITE"},
};

}  // namespace

bool IsAdministration(const std::string& sid) {
  return sid == kAdministrators || sid == kSystem || sid == kTrustedInstaller;
}

std::vector<Writer> OtherWriters(const Descriptor& descriptor, Place place,
                                 const std::string& also_trusted) {
  const auto trusted = [&also_trusted](const std::string& sid) {
    // Without the emptiness test, an unknown owner, whose SID is empty, would match an empty
    // also_trusted and go unreported.
    return IsAdministration(sid) || (!also_trusted.empty() && sid == also_trusted);
  };
  std::vector<Writer> writers;
  const auto add = [&writers](const std::string& sid, bool owner, std::uint32_t rights) {
    auto found = std::find_if(writers.begin(), writers.end(),
                              [&sid](const Writer& writer) { return writer.sid == sid; });
    if (found == writers.end()) {
      writers.push_back(Writer{sid, owner, rights});
    } else {
      // An account met again, as owner or in several entries, keeps its first position and gathers
      // the flag and the bits.
      found->owner = found->owner || owner;
      found->rights |= rights;
    }
  };
  // An owner may always rewrite the list; one that cannot be told is no
  // administrator's.
  if (!trusted(descriptor.owner)) add(descriptor.owner, true, 0);
  if (!descriptor.has_dacl) {
    add(kEveryone, false, Counted(place));
    return writers;
  }
  for (const Ace& ace : descriptor.aces) {
    if (!ace.allows || (ace.flags & kInheritOnly) != 0) continue;
    // Their rights join the owner's writer, and drop out when the owner is trusted.
    const bool stands_for_owner = ace.sid == kCreatorOwner || ace.sid == kOwnerRights;
    const std::string& who = stands_for_owner ? descriptor.owner : ace.sid;
    // A mask of 0x10006 (write, append, delete) stays whole inside but shrinks to 0x10000 above;
    // one of 0x6 becomes 0 there and names nobody.
    const std::uint32_t rights = ace.mask & Counted(place);
    if (rights != 0 && !trusted(who)) add(who, false, rights);
  }
  return writers;
}

std::string DescribeWriters(const std::vector<Writer>& writers, bool folder,
                            const std::map<std::string, std::string>& names) {
  std::string text;
  for (const Writer& writer : writers) {
    if (!text.empty()) text += "; ";
    const auto name = names.find(writer.sid);
    if (writer.sid.empty()) {
      // Rights that entries give to the unknown owner still follow, as in "no owner that can be
      // told: DELETE".
      text += "no owner that can be told";
    } else {
      if (writer.owner) text += "owner ";
      text += name != names.end() && !name->second.empty() ? name->second + " (" + writer.sid + ")"
                                                           : writer.sid;
    }
    std::string rights;
    for (const RightName& right : kRightNames) {
      if ((writer.rights & right.bit) == 0) continue;
      rights += (rights.empty() ? "" : ", ") + std::string(folder ? right.folder : right.file);
    }
    if (!rights.empty()) text += ": " + rights;
  }
  return text;
}

// An unknown owner gives false here, although OtherWriters lists it as a writer.
bool IsOtherOwner(const std::string& owner, const std::string& self) {
  return !owner.empty() && owner != self && !IsAdministration(owner);
}

}  // namespace platform::access
