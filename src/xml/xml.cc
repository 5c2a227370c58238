// Parsing, compact printing, integer attributes and the element helpers.
#include "xml/xml.h"

#include <string>

#include "xml/markup_depth.h"

namespace norv {

bool ParseDocument(TiXmlDocument& document, const char* text) {
  document.Clear();
  document.ClearError();
  if (!MarkupWithinDepth(text, kMaxParseDepth)) {
    // TinyXML's error table has no entry for nesting; the generic error
    // leaves the document in the error state that callers test.
    document.SetError(TiXmlBase::TIXML_ERROR, nullptr, nullptr,
                      TIXML_ENCODING_UNKNOWN);
    return false;
  }
  document.Parse(text, nullptr, TIXML_DEFAULT_ENCODING);
  return !document.Error();
}

std::string PrintCompact(const TiXmlNode& node) {
  TiXmlPrinter printer;
  printer.SetStreamPrinting();
  node.Accept(&printer);
  return printer.Str();
}

TiXmlDeclaration EmptyDeclaration() { return TiXmlDeclaration("", "", ""); }

bool ReadIntAttribute(const TiXmlElement& element, const char* name,
                      int* value) {
  if (name == nullptr || value == nullptr) return false;
  int read = 0;
  if (element.QueryIntAttribute(name, &read) != TIXML_SUCCESS) return false;
  *value = read;
  return true;
}

void WriteIntAttribute(TiXmlElement& element, const char* name, int value) {
  if (name != nullptr) element.SetAttribute(name, value);
}

void SelectElements(const TiXmlNode* context, const char* path,
                    std::vector<TiXmlElement*>& out) {
  if (context == nullptr || path == nullptr) return;
  std::vector<std::string> segments;
  std::string rest(path);
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    if (slash == std::string::npos) {
      segments.push_back(rest);
      rest.clear();
    } else {
      segments.push_back(rest.substr(0, slash));
      rest.erase(0, slash + 1);
    }
  }
  if (segments.empty()) return;

  // The helpers hand out writable elements; the caller owns the tree.
  std::vector<TiXmlNode*> level(1, const_cast<TiXmlNode*>(context));
  for (const std::string& segment : segments) {
    std::vector<TiXmlNode*> next;
    if (!segment.empty()) {
      for (TiXmlNode* node : level) {
        for (TiXmlElement* child = node->FirstChildElement(segment);
             child != nullptr; child = child->NextSiblingElement(segment)) {
          next.push_back(child);
        }
      }
    }
    level.swap(next);
    if (level.empty()) return;
  }
  for (TiXmlNode* node : level) out.push_back(node->ToElement());
}

TiXmlElement* FindOrCreateChild(TiXmlNode* parent, const char* name) {
  if (parent == nullptr || name == nullptr) return nullptr;
  TiXmlElement* child = parent->FirstChildElement(name);
  if (child != nullptr) return child;
  child = new TiXmlElement(name);
  parent->LinkEndChild(child);
  return child;
}

TiXmlElement* FindChildByAttribute(TiXmlNode* parent, const char* name,
                                   const char* attribute, const char* value) {
  if (parent == nullptr || name == nullptr || attribute == nullptr ||
      value == nullptr) {
    return nullptr;
  }
  const std::string attributeName(attribute);
  for (TiXmlElement* child = parent->FirstChildElement(name);
       child != nullptr; child = child->NextSiblingElement(name)) {
    const std::string* found = child->Attribute(attributeName);
    if (found != nullptr && *found == value) return child;
  }
  return nullptr;
}

TiXmlElement* FindOrCreateChildByAttribute(TiXmlNode* parent,
                                           const char* name,
                                           const char* attribute,
                                           const char* value) {
  if (parent == nullptr || name == nullptr || attribute == nullptr ||
      value == nullptr) {
    return nullptr;
  }
  TiXmlElement* child = FindChildByAttribute(parent, name, attribute, value);
  if (child != nullptr) return child;
  // Linked first, so that the tree owns it should setting the attribute
  // run out of memory.
  child = parent->LinkEndChild(new TiXmlElement(name))->ToElement();
  child->SetAttribute(attribute, value);
  return child;
}

TiXmlElement* FindOrCreateChildByNumber(TiXmlNode* parent, const char* name,
                                        const char* attribute, int number) {
  if (parent == nullptr || name == nullptr || attribute == nullptr) {
    return nullptr;
  }
  for (TiXmlElement* child = parent->FirstChildElement(name);
       child != nullptr; child = child->NextSiblingElement(name)) {
    int read = 0;
    if (ReadIntAttribute(*child, attribute, &read) && read == number) {
      return child;
    }
  }
  TiXmlElement* child = parent->LinkEndChild(new TiXmlElement(name))->ToElement();
  WriteIntAttribute(*child, attribute, number);
  return child;
}

}  // namespace norv
