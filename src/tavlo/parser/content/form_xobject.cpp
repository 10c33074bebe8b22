#include "tavlo/parser/content/form_xobject.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "morvel_shared/log.h"
#include "tavlo/limits.h"

namespace tavlo::parser::form_xobject {
namespace {

constexpr std::string_view kLogTarget = "tavlo::parser::form_xobject";

bool is_identity(const backend::Matrix& m) {
  return m[0] == 1 && m[1] == 0 && m[2] == 0 && m[3] == 1 && m[4] == 0 && m[5] == 0;
}

thread_local ContentAdmission* current_admission = nullptr;

}  // namespace

ContentAdmission* current_content_admission() { return current_admission; }

ScopedContentAdmission::ScopedContentAdmission(ContentAdmission& admission)
    : previous_(current_admission) {
  current_admission = &admission;
}

ScopedContentAdmission::~ScopedContentAdmission() { current_admission = previous_; }

size_t expansion_budget(size_t own_ops) {
  const size_t scaled = own_ops > limits::kMaxFormExpansionOps / limits::kFormExpansionOpsPerPageOp
                            ? limits::kMaxFormExpansionOps
                            : own_ops * limits::kFormExpansionOpsPerPageOp;
  return std::min(std::max(limits::kMinFormExpansionOps, scaled), limits::kMaxFormExpansionOps);
}

void FormCache::serve(backend::ObjectId page) {
  if (page_ == page) return;
  forms_.clear();
  page_ = page;
}

bool paints_xobjects(std::span<const raw::ContentOp> ops) {
  return std::any_of(ops.begin(), ops.end(),
                     [](const raw::ContentOp& op) { return op.op == "Do"; });
}

Result<ExpandedPage> page_operations(const backend::PdfBackend& backend, backend::ObjectId page) {
  FormCache forms;
  return page_operations(backend, page, forms);
}

Result<ExpandedPage> page_operations(const backend::PdfBackend& backend, backend::ObjectId page,
                                     FormCache& forms) {
  // The page's streams lexed one by one: what lexing the joined content would give.
  auto content = backend.decode_page_content(page);
  if (!content) return std::move(content).error();
  return expand_page_operations(backend, page, std::move(*content), forms);
}

void admit_page_operations(size_t own_ops) {
  if (current_admission != nullptr && !current_admission->try_admit(own_ops)) {
    current_admission->admit(own_ops);
  }
}

ExpandedPage expand_page_operations(const backend::PdfBackend& backend, backend::ObjectId page,
                                    backend::PageContentOps content) {
  FormCache forms;
  return expand_page_operations(backend, page, std::move(content), forms);
}

ExpandedPage expand_page_operations(const backend::PdfBackend& backend, backend::ObjectId page,
                                    backend::PageContentOps content, FormCache& forms) {
  // Held back: the page waits holding only its own operations (compact, and capped per page);
  // its content is not inflated a second time once there is room.
  admit_page_operations(content.ops.size());
  const OpList& own = content.ops;
  if (!paints_xobjects(own)) {
    // Nothing to expand: the page's operations are the list, without copying a record.
    return ExpandedPage{std::move(content.ops), content.lost_streams, 0};
  }
  Expander expander(backend, page, content.lost_streams, expansion_budget(own.size()), own.size(),
                    &forms);
  expander.paint(own, std::nullopt);
  return std::move(expander).finish();
}

Expander::Expander(const backend::PdfBackend& backend, backend::ObjectId page,
                   size_t undecodable_content_streams, size_t budget, size_t reserve,
                   FormCache* forms)
    : backend_(backend),
      page_(page),
      forms_(forms ? *forms : own_forms_),
      undecodable_content_streams_(undecodable_content_streams),
      budget_(budget),
      cap_(budget) {
  forms_.serve(page);
  ops_.reserve(reserve);
}

ExpandedPage Expander::finish() && {
  return ExpandedPage{std::move(ops_), undecodable_content_streams_, form_op_count_};
}

void Expander::paint(const OpList& ops, std::optional<backend::ObjectId> owner) {
  for (const raw::ContentOp& op : ops) {
    // Operations walked inside a form count against the page's budget, also those that add
    // nothing (a Do of a form left out still costs a lookup).
    if (!painting_.empty() && !charge(1)) return;
    std::optional<std::string_view> name;
    if (op.op == "Do" && !op.operands.empty()) {
      if (const auto n = op.operands.front().as_name()) name = std::string_view(*n);
    }
    if (!name) {
      emit(ops, op, owner);
      continue;
    }
    // The entry leaves a form's content unread: form_ops inflates it once for the page.
    const auto xobject = backend_.xobject_entry(backend::ResourceScope{owner, page_}, *name);
    const auto* form = xobject ? std::get_if<backend::NamedXObject::Form>(&xobject->kind) : nullptr;
    if (form == nullptr) {
      emit(ops, op, owner);  // an image, another kind or nothing: the consumer decides
      continue;
    }
    paint_form(*xobject, *form, owner);
  }
}

void Expander::paint_form(const backend::NamedXObject& xobject,
                          const backend::NamedXObject::Form& form,
                          std::optional<backend::ObjectId> owner) {
  if (exhausted_) return;
  const backend::ObjectId id = xobject.id;
  if (painting_.size() >= limits::kMaxFormDepth ||
      std::find(painting_.begin(), painting_.end(), id) != painting_.end()) {
    TAVLO_LOG_DEBUG(kLogTarget, "page {}: not painting form {} again inside itself",
                    page_.to_string(), id.to_string());
    return;
  }
  const bool with_matrix = !is_identity(form.matrix);
  const size_t wrapper = 2 + (with_matrix ? 1 : 0) + (form.bbox ? 3 : 0);
  if (!charge(wrapper)) return;
  if (form_op_count_ < UINT32_MAX) ++form_op_count_;
  const SharedOps content = form_ops(xobject, form);
  if (!content) return;

  emit("q", {}, owner);
  if (with_matrix) {
    const auto& m = form.matrix;
    emit("cm", {m[0], m[1], m[2], m[3], m[4], m[5]}, owner);
  }
  if (form.bbox) {
    const auto& b = *form.bbox;
    emit("re", {b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0}, owner);
    emit("W", {}, owner);
    emit("n", {}, owner);
  }
  painting_.push_back(id);
  paint(*content, id);
  painting_.pop_back();
  // Appended even when the budget ran out inside the form, so that q and Q stay balanced.
  emit("Q", {}, owner);
}

Expander::SharedOps Expander::form_ops(const backend::NamedXObject& xobject,
                                       const backend::NamedXObject::Form& form) {
  if (const auto it = decoded_forms_.find(xobject.id); it != decoded_forms_.end()) {
    return it->second;  // null for a form already found undecodable: no second warning
  }
  SharedOps decoded;
  bool warned = false;
  if (const auto cached = forms_.forms_.find(xobject.id); cached != forms_.forms_.end()) {
    decoded = cached->second;
    warned = true;  // an earlier expansion of the page has said so
  } else {
    std::optional<std::vector<uint8_t>> read;
    const std::vector<uint8_t>* content = form.content ? &*form.content : nullptr;
    if (!content && (read = backend_.form_content(xobject.id))) content = &*read;
    if (forms_.forms_inflated_ < SIZE_MAX) ++forms_.forms_inflated_;
    if (content) {
      forms_.bytes_inflated_ += content->size();
      decoded = std::make_shared<const OpList>(backend_.decode_content(*content));
    }
    forms_.forms_.emplace(xobject.id, decoded);
  }
  if (!decoded) {
    if (!warned) {
      TAVLO_LOG_WARN(kLogTarget, "page {}: form {} has a content stream that could not be decoded",
                     page_.to_string(), xobject.id.to_string());
    }
    if (undecodable_content_streams_ < SIZE_MAX) ++undecodable_content_streams_;
  }
  decoded_forms_.emplace(xobject.id, decoded);
  return decoded;
}

bool Expander::charge(size_t n) {
  if (exhausted_) return false;
  if (n <= budget_) {
    budget_ -= n;
    return true;
  }
  exhausted_ = true;
  TAVLO_LOG_WARN(kLogTarget,
                 "page {}: form expansion stopped at its cap of {} added operations; the page's "
                 "remaining forms are left out",
                 page_.to_string(), cap_);
  if (undecodable_content_streams_ < SIZE_MAX) ++undecodable_content_streams_;
  return false;
}

void Expander::emit(const OpList& source, const raw::ContentOp& op,
                    std::optional<backend::ObjectId> owner) {
  ops_.append(source, op, owner);
}

void Expander::emit(std::string_view op, std::vector<raw::PdfValue> operands,
                    std::optional<backend::ObjectId> owner) {
  ops_.add(op, std::span<const raw::PdfValue>(operands), owner);
}

}  // namespace tavlo::parser::form_xobject
