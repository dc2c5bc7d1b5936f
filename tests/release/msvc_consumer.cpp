// A caller of the XML handle classes with MSVC's ABI: built by clang for
// i686-pc-windows-msvc and linked by lld-link through the SDK's Ambrel.lib,
// without a C runtime. It makes handles, assigns one to another and
// destroys them; its exit status is 0 when the assigned handle holds the
// node it was given.
namespace tinyxml2 {
class XMLElement;
}  // namespace tinyxml2

class __declspec(dllimport) KtXmlElement {
 public:
  KtXmlElement();
  KtXmlElement(tinyxml2::XMLElement* element);
  ~KtXmlElement();
  KtXmlElement& operator=(const KtXmlElement& other);

  // The layout of the exported class: the node's address alone.
  tinyxml2::XMLElement* element;
};

extern "C" int start() {
  auto* node = reinterpret_cast<tinyxml2::XMLElement*>(0x1234);
  KtXmlElement empty;
  const KtXmlElement full(node);
  empty = full;
  return empty.element == node ? 0 : 1;
}
