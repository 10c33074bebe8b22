/*
 * Builds the ordered list of resource dictionaries in which a name is searched. The optional owner
 * contributes first, then a climb from the page along /Parent adds what each node holds, with one
 * helper reading both kinds of node. A node without a usable /Resources adds nothing and does not
 * end the climb, so the list can come back empty.
 */
#include "tavlo/parser/backend/resource_scope.h"

#include "tavlo/parser/raw/tokenizer.h"

namespace tavlo::parser::backend {

using raw::ObjectId;
using raw::PdfDict;
using raw::PdfObject;
using raw::RawDocument;

namespace {

// The /Resources of one node, with the identity it is known by.
std::optional<std::pair<const PdfDict*, ObjectId>> resources_of(const RawDocument& doc,
                                                                ObjectId node) {
  auto dict = doc.get_dict(node.num, node.gen);
  if (!dict) return std::nullopt;
  const PdfObject* stored = raw::tokenizer::dict_get(**dict, "Resources");
  if (!stored) return std::nullopt;
  const PdfDict* resources = doc.resolve(*stored).dict_of();
  if (!resources) return std::nullopt;
  // With /Resources 7 0 R the identity is 7 0, so nodes that refer to the same dictionary share
  // it.
  return std::pair{resources, stored->as_ref().value_or(node)};
}

}  // namespace

std::vector<std::pair<const PdfDict*, ObjectId>> resource_chain(const RawDocument& doc,
                                                                const ResourceScope& scope) {
  std::vector<std::pair<const PdfDict*, ObjectId>> chain;
  if (scope.owner) {
    if (auto r = resources_of(doc, *scope.owner)) chain.push_back(*r);
  }
  AncestrySeen visited;
  ObjectId node = scope.page;
  while (visited.insert(node)) {
    if (auto r = resources_of(doc, node)) chain.push_back(*r);
    auto dict = doc.get_dict(node.num, node.gen);
    if (!dict) break;
    const PdfObject* parent = raw::tokenizer::dict_get(**dict, "Parent");
    if (!parent || !parent->as_ref()) break;
    // Tested before the next insert: with the fixed array of AncestrySeen full, one more new node
    // would make at() throw.
    if (visited.size() >= limits::kMaxPageTreeAncestry) break;
    node = *parent->as_ref();
  }
  return chain;
}

}  // namespace tavlo::parser::backend
