// The texts of the display language. A language file, <folder><locale>.xml,
// holds one text per id:
//
//   <Language name="en-US">
//     <Text id="notice.title">Stability log collection</Text>
//   </Language>
//
// Runs of white space in a text become one space, so a text may span lines
// of the file. Layouts name texts by id (the attribute `textid`).
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "dui/dui_string.h"

namespace dui {

class UICulture {
 public:
  // The one instance; lives for the whole process.
  static UICulture* GetInstance();

  UICulture() = default;
  UICulture(const UICulture&) = delete;
  UICulture& operator=(const UICulture&) = delete;

  // The folder of the language files, with its trailing separator.
  void setResPath(const wchar_t* path);
  const CDuiString& getResPath() const { return res_path_; }
  // Makes `name` the display language and reads its language file. With
  // `reload` false the file is not read again when `name` is already the
  // display language and its texts are loaded. When the file is missing or
  // malformed there are no texts, and layouts that name one fail to load.
  void setLocale(const wchar_t* name, bool reload);
  const CDuiString& getLocale() const { return locale_; }

  // The text `id` in the display language; null when there is none.
  const CDuiString* getText(const std::wstring& id) const;
  // Whether the language file of the display language was read.
  bool isLoaded() const { return loaded_; }
  // Why it was not; empty once it was read.
  const LoadError& loadError() const { return load_error_; }
  // The language file of the display language, read or not.
  const CDuiString& file() const { return file_; }

 private:
  CDuiString res_path_;
  CDuiString locale_;
  CDuiString file_;
  std::map<std::wstring, CDuiString> texts_;
  bool loaded_ = false;
  LoadError load_error_;
};

// Reads the texts of a language file from its XML text; false, with `texts`
// left empty, when the text is not a well-formed language file.
bool ParseLanguageFile(std::string_view xml, std::map<std::wstring, CDuiString>* texts);

}  // namespace dui
