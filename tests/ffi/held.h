// Handles around documents built in a test, and the results of the exports as C++ values, so
// that the export bodies can be checked on exactly the content a case needs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "tavlo.h"
#include "tavlo/ffi/document.h"

namespace tavlo::ffi::testing {

struct FreeDocument {
  void operator()(TavloDocument* doc) const { tavlo_free_document(doc); }
};
using Handle = std::unique_ptr<TavloDocument, FreeDocument>;

// A handle holding the document without a parser, as no parse export would make it.
inline Handle hold(model::Document document) {
  return Handle(new TavloDocument{HeldDocument{std::nullopt, std::move(document)}});
}

// A returned text, freed; nullopt for NULL.
inline std::optional<std::string> take(char* text) {
  if (text == nullptr) return std::nullopt;
  std::string copy(text);
  tavlo_free_string(text);
  return copy;
}

// The calling thread's last error.
struct LastError {
  int32_t kind;
  std::string message;
  bool operator==(const LastError&) const = default;
};
inline LastError last_error() {
  const char* message = tavlo_last_error();
  return {tavlo_last_error_kind(), message != nullptr ? message : "<none>"};
}
inline void PrintTo(const LastError& e, std::ostream* os) {
  *os << "(kind " << e.kind << ", \"" << e.message << "\")";
}

// A page with the given number holding these paragraphs.
inline model::Page text_page(uint32_t number, std::initializer_list<const char*> paragraphs) {
  model::Page page;
  page.number = number;
  page.width = 612.0f;
  page.height = 792.0f;
  for (const char* text : paragraphs) page.elements.emplace_back(model::Paragraph::with_text(text));
  return page;
}

}  // namespace tavlo::ffi::testing
