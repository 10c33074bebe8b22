/*
 * Turns the loosely structured dictionaries of a parsed PDF into plain values: document texts, a
 * bookmark tree, a flat list of form fields and page-tree counts. Each reader starts from the
 * trailer, the catalog or a page-tree scan, follows references through the RawDocument and steps
 * over entries of the wrong kind. The two tree walks, one recursive over bookmarks and one with a
 * stack over fields, each keep a set of visited object ids and a depth limit, so cyclic references
 * cannot trap them. Extracted text is sanitised before it is handed out.
 */
#include "tavlo/parser/backend/info_readers.h"

#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "tavlo/limits.h"
#include "tavlo/parser/fonts/encoding.h"
#include "tavlo/parser/fonts/sanitize.h"
#include "tavlo/parser/fonts/text_string.h"

namespace tavlo::parser::backend {

namespace {

using model::FieldType;
using model::FieldValue;
using raw::ObjectId;
using raw::PdfDict;
using raw::PdfObject;
using raw::RawDocument;

using IdSet = std::unordered_set<ObjectId, raw::ObjectIdHash>;

// A dictionary-valued entry: a dictionary reached by references, or, when the references lead
// nowhere (a chain longer than resolving follows), the dictionary fetched for the last one.
const PdfDict* dict_entry(const RawDocument& doc, const PdfObject& stored) {
  const PdfObject& value = doc.resolve(stored);
  if (const PdfDict* dict = value.as_dict()) return dict;
  if (const auto id = value.as_ref()) {
    auto fetched = doc.get_dict(*id);
    if (fetched.ok()) return *fetched;
  }
  return nullptr;
}

// Field names and values: a text string, or PDFDocEncoding when it is not one.
std::string field_text(const std::vector<uint8_t>& bytes) {
  // A failed decode is not the end here, as it is in raw_get_string: the bytes are read a second
  // way, so a form text is kept where a metadata text would be dropped.
  std::optional<std::string> text = text_string::decode_text_string(bytes);
  if (!text) text = text_string::decode_pdf_doc_encoding(bytes);
  return sanitize::sanitize_extracted_text(std::move(*text));
}

// Walks the bookmark tree for read_outline. The constructor scans the page tree once, so that each
// item's target becomes a map lookup. The visited set lasts as long as the reader and spans all
// levels, so a second walk with the same reader would stop at items the first one met.
class OutlineReader {
 public:
  explicit OutlineReader(const RawDocument& doc) : doc_(doc) {
    // A page object listed twice keeps its first page number.
    for (const auto& [number, id] : doc.scan_page_tree().pages) page_of_.try_emplace(id, number);
  }

  // Reads the item `first` and its following siblings into `out`. Levels are bounded, so the
  // recursion into children is too; siblings are read in a loop.
  void read_items(ObjectId first, uint8_t level, std::vector<RawOutlineItem>& out) {
    std::optional<ObjectId> next = first;
    while (next) {
      const ObjectId id = *next;
      // An item met before ends this sibling chain, since following it again could loop forever.
      // Returning ends only the current level; the caller goes on with its own siblings.
      if (!visited_.insert(id).second || level > limits::kMaxOutlineLevel) return;
      auto dict_result = doc_.get_dict(id);
      // The link to the next sibling sits in the unreadable dictionary, so the rest of this chain
      // goes with it, while the items already in `out` stay.
      if (!dict_result.ok()) return;
      const PdfDict& dict = **dict_result;

      RawOutlineItem item;
      // An item without a readable title is kept with an empty one, so that its children still
      // have a parent.
      item.title = raw_get_string(doc_, dict, "Title").value_or(std::string());
      item.page = target_page(dict);
      item.level = level;
      if (const PdfObject* child = dict.get("First")) {
        if (const auto child_id = child->as_ref()) {
          // The level passed is at most one above kMaxOutlineLevel, and the check at the top of
          // the loop turns it away. That limit must stay below 255, or the cast would wrap to 0
          // and the depth check would no longer hold.
          read_items(*child_id, static_cast<uint8_t>(level + 1), item.children);
        }
      }
      out.push_back(std::move(item));

      next.reset();
      // A Next that is absent or not a reference leaves `next` empty, which ends the loop.
      if (const PdfObject* sibling = dict.get("Next")) next = sibling->as_ref();
    }
  }

 private:
  // The page of an explicit destination array whose first element is a page reference.
  std::optional<uint32_t> page_of_destination(const PdfObject& stored) const {
    // A named destination, stored as a name or a string, is no array and so yields no page.
    const raw::PdfArray* array = doc_.resolve(stored).as_array();
    if (array == nullptr || array->items.empty()) return std::nullopt;
    // The element is compared as a reference and not resolved, because the map is keyed by the
    // page's object id.
    const auto id = array->items.front().as_ref();
    if (!id) return std::nullopt;
    const auto found = page_of_.find(*id);
    if (found == page_of_.end()) return std::nullopt;
    return found->second;
  }

  // Dest is tried first. When it is missing or gives no page, the D entry of the action under A is
  // tried, so an unusable Dest does not hide a usable action.
  std::optional<uint32_t> target_page(const PdfDict& item) const {
    if (const PdfObject* dest = item.get("Dest")) {
      if (const auto page = page_of_destination(*dest)) return page;
    }
    const PdfObject* action_entry = item.get("A");
    if (action_entry == nullptr) return std::nullopt;
    const PdfDict* action = dict_entry(doc_, *action_entry);
    if (action == nullptr) return std::nullopt;
    const PdfObject* d = action->get("D");
    if (d == nullptr) return std::nullopt;
    return page_of_destination(*d);
  }

  const RawDocument& doc_;
  std::unordered_map<ObjectId, uint32_t, raw::ObjectIdHash> page_of_;
  // Shared by all recursion levels: an item reachable both as a child and as a later sibling
  // appears once, where the walk meets it first.
  IdSet visited_;
};

// The flag bits are tested in a fixed order, which decides when several are set: a Btn with flags
// 0x18000 has both kRadio and kPushbutton and comes out as a radio button. An unknown type name
// gives nothing, and the caller then drops the field.
std::optional<FieldType> field_type_of(std::string_view name, uint32_t flags) {
  constexpr uint32_t kRadio = 0x8000;
  constexpr uint32_t kPushbutton = 0x10000;
  constexpr uint32_t kCombo = 0x20000;
  if (name == "Tx") return FieldType::Text;
  if (name == "Btn") {
    if (flags & kRadio) return FieldType::RadioButton;
    if (flags & kPushbutton) return FieldType::PushButton;
    return FieldType::Checkbox;
  }
  if (name == "Ch") return (flags & kCombo) ? FieldType::Dropdown : FieldType::ListBox;
  if (name == "Sig") return FieldType::Signature;
  return std::nullopt;
}

// Whether every readable kid is a bare widget (no /T of its own), and there is one. Such kids are
// the field's annotations on the page, not fields: a radio group keeps its type, flags and value
// on the parent, and its widgets carry none of them.
bool only_widgets(const RawDocument& doc, const raw::PdfArray& kids) {
  size_t widgets = 0;
  for (const PdfObject& kid : kids.items) {
    const auto id = kid.as_ref();
    // Kids that are not references or cannot be read count neither way. An array holding nothing
    // else leaves the count at 0 and the answer false.
    if (!id) continue;
    auto dict = doc.get_dict(*id);
    if (!dict.ok()) continue;
    if ((*dict)->get("T") != nullptr) return false;
    ++widgets;
  }
  return widgets > 0;
}

// The field tree is walked depth first with an explicit stack: fields come out in the order of a
// recursive walk, each node is entered once (a /Kids entry leading back up, or to a node met
// before, is passed over) and the depth is bounded.
void read_field_tree(const RawDocument& doc, const std::vector<ObjectId>& roots,
                     std::vector<model::FormField>& out) {
  // A node waiting to be read, with what it takes from its ancestors: the dotted name so far and
  // the field type.
  struct Pending {
    ObjectId id;
    std::string parent_name;
    std::optional<std::string> field_type;  // inherited /FT
    size_t depth;
  };
  std::vector<Pending> stack;
  // Pushed in reverse because the stack pops from the end: roots A, B are stored as B, A, so A and
  // everything below it is finished before B.
  for (auto it = roots.rbegin(); it != roots.rend(); ++it) stack.push_back({*it, {}, {}, 0});
  IdSet visited;

  while (!stack.empty()) {
    Pending node = std::move(stack.back());
    stack.pop_back();
    // Depth is tested before the id is recorded, so a node turned away as too deep is not marked
    // visited and can still be read through a shorter path.
    if (node.depth > limits::kMaxFormFieldDepth || !visited.insert(node.id).second) continue;
    auto dict_result = doc.get_dict(node.id);
    if (!dict_result.ok()) continue;
    const PdfDict& dict = **dict_result;

    std::string full_name = std::move(node.parent_name);
    if (const PdfObject* t = dict.get("T")) {
      if (const auto* bytes = t->as_string()) {
        std::string partial = field_text(*bytes);
        // Partial names join with dots: "address" above "city" gives "address.city". A node
        // without a T of its own keeps its parent's name unchanged.
        if (!full_name.empty()) full_name += '.';
        full_name += partial;
      }
    }
    // The node's own FT, when it is a name, replaces the inherited one, and the result is what the
    // kids inherit.
    std::optional<std::string> type_name = std::move(node.field_type);
    if (const PdfObject* ft = dict.get("FT")) {
      if (const auto* name = ft->as_name()) type_name = *name;
    }

    if (const PdfObject* kids_entry = dict.get("Kids")) {
      const raw::PdfArray* kids = doc.resolve(*kids_entry).as_array();
      // Bare widgets end the descent only when a type is already known. Without one the kids are
      // walked all the same, since an FT may still appear on them.
      if (kids != nullptr && !(type_name && only_widgets(doc, *kids))) {
        for (auto it = kids->items.rbegin(); it != kids->items.rend(); ++it) {
          if (const auto kid = it->as_ref()) {
            stack.push_back({*kid, full_name, type_name, node.depth + 1});
          }
        }
        // A node whose kids are walked is only a step in the tree and adds no field itself.
        continue;
      }
    }
    if (!type_name) continue;

    uint32_t flags = 0;
    if (const PdfObject* ff = dict.get("Ff")) {
      // Going through unsigned types keeps the low 32 bits, whatever the sign: -1 becomes
      // 0xFFFFFFFF.
      if (const auto v = ff->as_int()) flags = static_cast<uint32_t>(static_cast<uint64_t>(*v));
    }
    const std::optional<FieldType> type = field_type_of(*type_name, flags);
    if (!type) continue;

    model::FormField field;
    field.name = std::move(full_name);
    field.field_type = *type;
    if (const PdfObject* v = dict.get("V")) field.value = pdf_obj_to_field_value(doc, *v, *type);
    if (const PdfObject* dv = dict.get("DV")) {
      field.default_value = pdf_obj_to_field_value(doc, *dv, *type);
    }
    out.push_back(std::move(field));
  }
}

}  // namespace

std::optional<std::string> raw_get_string(const RawDocument& doc, const PdfDict& dict,
                                          std::string_view key) {
  const PdfObject* stored = dict.get(key);
  if (stored == nullptr) return std::nullopt;
  const PdfObject& value = doc.resolve(*stored);
  std::optional<std::string> text;
  if (const auto* name = value.as_name()) {
    // A name that the lossy conversion changes was not valid UTF-8, and is refused rather than
    // returned altered.
    if (encoding::name_to_utf8_lossy(*name) != *name) return std::nullopt;
    text = *name;
  } else if (const auto* bytes = value.as_string()) {
    text = text_string::decode_text_string(*bytes);
  }
  // Reached empty by a string that does not decode and by a value that is neither a name nor a
  // string.
  if (!text) return std::nullopt;
  return sanitize::sanitize_extracted_text(std::move(*text));
}

PdfMetadataRaw read_metadata(const RawDocument& doc) {
  PdfMetadataRaw meta;
  // Version and encryption are set before Info is looked up, so each early return below still
  // carries them.
  meta.version = doc.version();
  meta.encrypted = doc.trailer().get("Encrypt") != nullptr;

  const PdfObject* info_entry = doc.trailer().get("Info");
  if (info_entry == nullptr) return meta;
  const auto info_id = info_entry->as_ref();
  if (!info_id) return meta;
  auto info = doc.get_dict(*info_id);
  if (!info.ok()) return meta;
  const PdfDict& dict = **info;

  // Each text is read on its own: one that is missing or unreadable leaves the others untouched.
  meta.title = raw_get_string(doc, dict, "Title");
  meta.author = raw_get_string(doc, dict, "Author");
  meta.subject = raw_get_string(doc, dict, "Subject");
  meta.keywords = raw_get_string(doc, dict, "Keywords");
  meta.creator = raw_get_string(doc, dict, "Creator");
  meta.producer = raw_get_string(doc, dict, "Producer");
  meta.creation_date = raw_get_string(doc, dict, "CreationDate");
  meta.mod_date = raw_get_string(doc, dict, "ModDate");
  return meta;
}

// An unreadable catalog is an error, whereas a missing or malformed outline gives an empty list,
// so callers can tell the two apart.
Result<std::vector<RawOutlineItem>> read_outline(const RawDocument& doc) {
  auto catalog = doc.catalog();
  if (!catalog.ok()) return catalog.error();
  std::vector<RawOutlineItem> items;

  const PdfObject* outlines_entry = (*catalog)->get("Outlines");
  if (outlines_entry == nullptr) return items;
  const PdfDict* outlines = dict_entry(doc, *outlines_entry);
  if (outlines == nullptr) return items;
  const PdfObject* first = outlines->get("First");
  if (first == nullptr) return items;
  const auto first_id = first->as_ref();
  if (!first_id) return items;

  // Built only once there is an item to read, because its constructor scans the whole page tree.
  OutlineReader reader(doc);
  reader.read_items(*first_id, 0, items);
  return items;
}

std::vector<model::FormField> read_acroform_fields(const RawDocument& doc) {
  std::vector<model::FormField> fields;
  auto catalog = doc.catalog();
  // Unlike read_outline, this has no way to report an unreadable catalog: it looks the same as a
  // document without a form.
  if (!catalog.ok()) return fields;

  const PdfObject* form_entry = (*catalog)->get("AcroForm");
  if (form_entry == nullptr) return fields;
  const PdfDict* form = dict_entry(doc, *form_entry);
  if (form == nullptr) return fields;

  const PdfObject* fields_entry = form->get("Fields");
  if (fields_entry == nullptr) return fields;
  const PdfObject* value = &doc.resolve(*fields_entry);
  // Still a reference after resolving: the object is fetched and resolved once more, the
  // counterpart for an array of what dict_entry does for a dictionary.
  if (const auto id = value->as_ref()) {
    const PdfObject* stored = doc.get(*id);
    if (stored == nullptr) return fields;
    value = &doc.resolve(*stored);
  }
  const raw::PdfArray* array = value->as_array();
  if (array == nullptr) return fields;

  std::vector<ObjectId> roots;
  for (const PdfObject& item : array->items) {
    if (const auto id = item.as_ref()) roots.push_back(*id);
  }
  read_field_tree(doc, roots, fields);
  return fields;
}

IntegrityReport read_integrity(const RawDocument& doc) {
  // A single scan supplies both the problem count and the pages found. A declared count of 10
  // beside 8 pages found shows that the tree gave fewer pages than it claims.
  const raw::PageTreeScan scan = doc.scan_page_tree();
  IntegrityReport report;
  report.declared_page_count = doc.declared_page_count();
  report.unresolved_page_nodes = scan.problems;
  report.skipped_object_count = doc.skipped();
  report.pages_found = static_cast<uint32_t>(scan.pages.size());
  return report;
}

// The field type picks the accepted kinds of object, and a value of another kind gives nothing
// rather than a converted guess.
std::optional<FieldValue> pdf_obj_to_field_value(const RawDocument& doc, const PdfObject& stored,
                                                 FieldType type) {
  const PdfObject& value = doc.resolve(stored);
  switch (type) {
    case FieldType::Text:
      if (const auto* bytes = value.as_string()) return model::FieldText{field_text(*bytes)};
      return std::nullopt;
    case FieldType::Dropdown:
    case FieldType::ListBox:
      if (const auto* bytes = value.as_string()) return model::FieldChoice{field_text(*bytes)};
      if (const raw::PdfArray* array = value.as_array()) {
        model::FieldChoices choices;
        for (const PdfObject& item : array->items) {
          // Items that are not strings are left out. An array without strings still gives a value,
          // an empty list of choices.
          if (const auto* bytes = item.as_string()) choices.choices.push_back(field_text(*bytes));
        }
        return choices;
      }
      return std::nullopt;
    case FieldType::Checkbox:
    case FieldType::RadioButton:
      // Any name but "Off" counts as set, because the name of the "on" state is chosen by each
      // form. For a radio group this tells that a button is selected, not which one.
      if (const auto* name = value.as_name()) return model::FieldBoolean{*name != "Off"};
      return std::nullopt;
    case FieldType::PushButton:
    case FieldType::Signature:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace tavlo::parser::backend
