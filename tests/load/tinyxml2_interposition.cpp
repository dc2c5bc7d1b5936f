// A module of the suite as a vendor writes one: linked with Debian's
// tinyxml2 and with the library, it reads a document with its tinyxml2,
// hands the nodes to the library's XML handle classes and takes them back,
// and calls StabilityLog (which, given a terminal and res/ beside the
// program, reads its notice with its own tinyxml2). The library keeps its
// tinyxml2 to itself: the process holds one tinyxml2 file, the program's,
// whatever release's, and each copy works on its own objects. Exits 0 only
// when all of that holds and the report carries EXPECTED_CODE.
//
// usage: tinyxml2_interposition EXPECTED_CODE
#include <link.h>
#include <tinyxml2.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ambrel/stability_log.h"

// The library's XML handle classes as a module of the suite declares them:
// the exported members, and the layout of each (the node's address alone).
class KtXmlElement {
 public:
  KtXmlElement();
  KtXmlElement(tinyxml2::XMLElement* node);  // NOLINT: implicit, as exported
  ~KtXmlElement();
  KtXmlElement(const KtXmlElement&) = default;
  KtXmlElement& operator=(const KtXmlElement& other);
  void __autoclassinit2(unsigned int size);

  tinyxml2::XMLElement* node;
};

class KtXmlAttribute {
 public:
  KtXmlAttribute(tinyxml2::XMLAttribute* node);  // NOLINT: implicit, as exported
  ~KtXmlAttribute();
  KtXmlAttribute(const KtXmlAttribute&) = default;
  KtXmlAttribute& operator=(const KtXmlAttribute& other);

  tinyxml2::XMLAttribute* node;
};

namespace {

bool failed = false;

void Check(bool holds, const char* what) {
  std::printf("%s: %s\n", holds ? "ok" : "FAILED", what);
  failed = failed || !holds;
}

// The program's own tinyxml2 reads and writes a document.
void ReadAndWrite(const char* when) {
  tinyxml2::XMLDocument document;
  const bool parsed =
      document.Parse("<notice lang=\"en\"><text id=\"agree\">Agree</text></notice>") ==
      tinyxml2::XML_SUCCESS;
  const tinyxml2::XMLElement* text =
      parsed ? document.RootElement()->FirstChildElement("text") : nullptr;
  tinyxml2::XMLPrinter printer(nullptr, true);
  document.Print(&printer);
  Check(text != nullptr && std::strcmp(text->GetText(), "Agree") == 0 &&
            std::strcmp(printer.CStr(),
                        "<notice lang=\"en\"><text id=\"agree\">Agree</text></notice>") == 0,
        when);
}

// The loaded files whose name is a tinyxml2 library.
std::vector<std::string> LoadedTinyxml2() {
  std::vector<std::string> files;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* out) {
        const std::string name = info->dlpi_name != nullptr ? info->dlpi_name : "";
        if (name.find("/libtinyxml2") != std::string::npos) {
          static_cast<std::vector<std::string>*>(out)->push_back(name);
        }
        return 0;
      },
      &files);
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tinyxml2_interposition EXPECTED_CODE\n");
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  ReadAndWrite("the program's tinyxml2 before the call");

  // The program's nodes in the library's handles, and back.
  tinyxml2::XMLDocument document;
  document.Parse("<layout name=\"notice\"/>");
  tinyxml2::XMLElement* root = document.RootElement();
  const KtXmlElement held(root);
  KtXmlElement assigned;
  assigned = held;
  const KtXmlAttribute attribute(const_cast<tinyxml2::XMLAttribute*>(root->FirstAttribute()));
  Check(assigned.node == root && std::strcmp(assigned.node->Name(), "layout") == 0 &&
            std::strcmp(attribute.node->Value(), "notice") == 0,
        "the library's handles hold the program's nodes");
  assigned.__autoclassinit2(sizeof assigned);
  Check(assigned.node == nullptr && held.node == root, "a zeroed handle holds no node");

  const std::string report = StabilityLog();
  std::printf("%s\n", report.c_str());  // the report, a line of its own
  const std::string code = "\"errorCode\":" + std::string(argv[1]);
  const std::size_t at = report.find(code);
  Check(at != std::string::npos &&
            !std::isdigit(static_cast<unsigned char>(report[at + code.size()])),
        "the report carries the expected code");
  ReadAndWrite("the program's tinyxml2 after the call");

  const std::vector<std::string> files = LoadedTinyxml2();
  std::printf("tinyxml2 files loaded:");
  for (const std::string& file : files) std::printf(" %s", file.c_str());
  std::printf("\n");
  Check(files.size() == 1, "one tinyxml2 file, the program's");
  return failed ? 1 : 0;
}
