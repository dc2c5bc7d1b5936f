// Who besides administrators can change a file or folder on Windows, from
// its owner and access list as the system gives them: the rule behind
// Env::CheckOnlyAdministratorsChange and Env::OtherAccountOwning there,
// kept apart from the system's calls (win/win_admin_only.cpp reads the
// descriptors) so that it is the same on every build and tested as a table.
//
// SIDs are in their string form ("S-1-5-32-544"), masks as the system
// writes them in an access entry.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace platform::access {

// The accounts that administer the machine: Administrators, SYSTEM and
// TrustedInstaller.
bool IsAdministration(const std::string& sid);

// The bits of an access mask that this rule names.
inline constexpr std::uint32_t kWriteData = 0x2;   // FILE_WRITE_DATA, FILE_ADD_FILE
inline constexpr std::uint32_t kAppendData = 0x4;  // FILE_APPEND_DATA, FILE_ADD_SUBDIRECTORY
inline constexpr std::uint32_t kDeleteChild = 0x40;
inline constexpr std::uint32_t kDelete = 0x10000;
inline constexpr std::uint32_t kWriteDac = 0x40000;
inline constexpr std::uint32_t kWriteOwner = 0x80000;
inline constexpr std::uint32_t kGenericAll = 0x10000000;
inline constexpr std::uint32_t kGenericWrite = 0x40000000;
// The ACE flag of an entry that applies only to what is made inside.
inline constexpr std::uint8_t kInheritOnly = 0x08;

// One entry of an access list: it allows or denies `mask` to `sid`.
struct Ace {
  bool allows = true;
  std::uint8_t flags = 0;
  std::uint32_t mask = 0;
  std::string sid;
};

// A file's or folder's owner and access list; `has_dacl` false for a null
// list, which lets everyone do everything.
struct Descriptor {
  std::string owner;
  bool has_dacl = true;
  std::vector<Ace> aces;
};

// Where an entry lies on the way to what runs as administrator.
enum class Place {
  // The host folder, a folder of res/ or the script: nobody else may add,
  // write, delete, rename or re-own anything there.
  kInside,
  // A folder above the host folder: nobody else may delete, rename or
  // re-own it or what it leads to; adding entries of other names there
  // (as Authenticated Users may on C:\) changes nothing on the way.
  kAbove,
};

// An account other than the administration's that can change an entry:
// as its owner (who may always rewrite its access list), and by the rights
// in `rights`.
struct Writer {
  std::string sid;
  bool owner = false;
  std::uint32_t rights = 0;
};

// The accounts besides the administration, and besides `also_trusted`
// when it is not empty, that `descriptor` lets change a folder or file at
// `place`: in the order of the list, the owner first. CREATOR OWNER and
// OWNER RIGHTS stand for the owner. Entries that apply only to what is
// made inside, and entries that deny, are not counted on: a deny entry
// for one group takes nothing from another group's allow entry for an
// account in both, which cannot be told from the list alone.
std::vector<Writer> OtherWriters(const Descriptor& descriptor, Place place,
                                 const std::string& also_trusted);

// The writers in words, each with its name from `names` where it has one:
// "owner VM\bob (S-1-5-21-...-1001); BUILTIN\Users (S-1-5-32-545):
// FILE_ADD_FILE, DELETE". `folder` names a folder's rights (FILE_ADD_FILE)
// rather than a file's (FILE_WRITE_DATA).
std::string DescribeWriters(const std::vector<Writer>& writers, bool folder,
                            const std::map<std::string, std::string>& names);

// Whether a folder's owner `owner` is another account to be named: known,
// and neither `self` (the account of this process) nor the
// administration's.
bool IsOtherOwner(const std::string& owner, const std::string& self);

}  // namespace platform::access
