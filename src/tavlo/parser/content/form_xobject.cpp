#include "tavlo/parser/content/form_xobject.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>

#include "morvel_shared/log.h"
#include "morvel_shared/thread_storage.h"
#include "tavlo/limits.h"

namespace tavlo::parser::form_xobject {
namespace {

constexpr std::string_view kLogTarget = "tavlo::parser::form_xobject";

bool is_identity(const backend::Matrix& m) {
  return m[0] == 1 && m[1] == 0 && m[2] == 0 && m[3] == 1 && m[4] == 0 && m[5] == 0;
}

// A form's translation as an operand: a whole number that fits stays an integer, any other number
// (-0 among them) is a real that keeps its double, so that a form placed far out by its /Matrix
// keeps its exact place until it meets the CTM (clip::concat_wide).
raw::PdfValue translation(double v) {
  constexpr double kTwoPow63 = 9223372036854775808.0;
  if (v == std::trunc(v) && !(v == 0 && std::signbit(v)) && v >= -kTwoPow63 && v < kTwoPow63) {
    return raw::PdfValue(static_cast<int64_t>(v));
  }
  return raw::PdfValue::wide_real(v);
}

thread_local ContentAdmission* current_admission MORVEL_STATIC_TLS = nullptr;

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
  expander.admitted(own.size());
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
      cap_(budget),
      next_charge_(limits::kContentPieceOps) {
  forms_.serve(page);
  repeat_ = forms_.expansions_ > 0;
  if (forms_.expansions_ < SIZE_MAX) ++forms_.expansions_;
  ops_.reserve(reserve);
}

void Expander::hand_over_pieces(size_t piece_ops, const PieceTaker& take) {
  piece_ops_ = std::max<size_t>(piece_ops, 1);
  take_ = &take;
  next_charge_ = std::min(next_charge_, piece_ops_);
}

ExpandedPage Expander::finish() && {
  charge_admission();
  if (take_ != nullptr) {
    if (!ops_.empty() || !handed_) (*take_)(ops_);
    ops_.clear();
  }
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
    // The entry leaves a form's content unread: form_source inflates it once for the page.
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
    if (!repeat_) {
      TAVLO_LOG_DEBUG(kLogTarget, "page {}: not painting form {} again inside itself",
                      page_.to_string(), id.to_string());
    }
    return;
  }
  const bool with_matrix = !is_identity(form.matrix);
  const size_t wrapper = 2 + (with_matrix ? 1 : 0) + (form.bbox ? 3 : 0);
  if (!charge(wrapper)) return;
  if (form_op_count_ < UINT32_MAX) ++form_op_count_;
  FormSource source = form_source(xobject, form);
  if (!source.decodable()) return;

  emit("q", {}, owner);
  if (with_matrix) {
    const auto& m = form.matrix;
    const auto real = [](double v) { return raw::PdfValue::wide_real(v); };
    emit("cm",
         {real(m[0]), real(m[1]), real(m[2]), real(m[3]), translation(m[4]), translation(m[5])},
         owner);
  }
  if (form.bbox) {
    // In float page geometry, as the box's clip is taken.
    const float x0 = static_cast<float>(form.bbox->x0), y0 = static_cast<float>(form.bbox->y0);
    const float x1 = static_cast<float>(form.bbox->x1), y1 = static_cast<float>(form.bbox->y1);
    emit("re", {x0, y0, x1 - x0, y1 - y0}, owner);
    emit("W", {}, owner);
    emit("n", {}, owner);
  }
  painting_.push_back(id);
  if (source.ops) {
    paint(*source.ops, id);
  } else if (source.bytes) {
    // Lexed again from the bytes kept: its cut by the budget was reported the first time.
    backend_.decode_content_pieces(
        *source.bytes, lexed_piece_ops(), [&](OpList& piece) { paint(piece, id); }, true);
  } else {
    paint_read_form(id, std::move(*source.read));
  }
  painting_.pop_back();
  // Appended even when the budget ran out inside the form, so that q and Q stay balanced.
  emit("Q", {}, owner);
}

void Expander::paint_read_form(backend::ObjectId id, std::vector<uint8_t> bytes) {
  if (take_ == nullptr) {
    auto ops = std::make_shared<const OpList>(backend_.decode_content(bytes));
    forms_.forms_.insert_or_assign(id, FormCache::Form{ops, nullptr});
    paint(*ops, id);
    return;
  }
  // Lexed in pieces one operation longer than the expansion's: a form whose first piece is
  // shorter has no other and is kept as its operations, to be repainted without lexing; a longer
  // one is painted piece by piece and only its bytes are kept.
  SharedOps held;
  bool large = false;
  backend_.decode_content_pieces(
      bytes, lexed_piece_ops(),
      [&](OpList& piece) {
        if (!large && piece.size() <= piece_ops_) {
          OpList kept = std::move(piece);
          kept.shrink_to_fit();
          held = std::make_shared<const OpList>(std::move(kept));
          paint(*held, id);
          return;
        }
        large = true;
        paint(piece, id);
      },
      false);
  if (large) {
    forms_.forms_.insert_or_assign(
        id,
        FormCache::Form{nullptr, std::make_shared<const std::vector<uint8_t>>(std::move(bytes))});
  } else {
    forms_.forms_.insert_or_assign(id, FormCache::Form{held, nullptr});
  }
}

Expander::FormSource Expander::form_source(const backend::NamedXObject& xobject,
                                           const backend::NamedXObject::Form& form) {
  FormSource source;
  const auto met = met_forms_.find(xobject.id);
  bool warned = false;
  if (const auto cached = forms_.forms_.find(xobject.id); cached != forms_.forms_.end()) {
    source.ops = cached->second.ops;
    source.bytes = cached->second.bytes;
    warned = true;  // an earlier painting or expansion of the page has said so
  } else {
    if (form.content) {
      source.read = *form.content;
    } else {
      source.read = backend_.form_content(xobject.id);
    }
    if (forms_.forms_inflated_ < SIZE_MAX) ++forms_.forms_inflated_;
    if (source.read) {
      forms_.bytes_inflated_ += source.read->size();
    } else {
      forms_.forms_.emplace(xobject.id, FormCache::Form{});
    }
  }
  if (met != met_forms_.end()) return source;  // already counted in this expansion
  const bool undecodable = !source.decodable();
  if (undecodable) {
    if (!warned) {
      TAVLO_LOG_WARN(kLogTarget, "page {}: form {} has a content stream that could not be decoded",
                     page_.to_string(), xobject.id.to_string());
    }
    if (undecodable_content_streams_ < SIZE_MAX) ++undecodable_content_streams_;
  }
  met_forms_.emplace(xobject.id, undecodable);
  return source;
}

bool Expander::charge(size_t n) {
  if (exhausted_) return false;
  if (n <= budget_) {
    budget_ -= n;
    return true;
  }
  exhausted_ = true;
  if (!repeat_) {
    TAVLO_LOG_WARN(kLogTarget,
                   "page {}: form expansion stopped at its cap of {} added operations; the page's "
                   "remaining forms are left out",
                   page_.to_string(), cap_);
  }
  if (undecodable_content_streams_ < SIZE_MAX) ++undecodable_content_streams_;
  return false;
}

void Expander::emit(const OpList& source, const raw::ContentOp& op,
                    std::optional<backend::ObjectId> owner) {
  ops_.append(source, op, owner);
  emitted();
}

void Expander::emit(std::string_view op, std::vector<raw::PdfValue> operands,
                    std::optional<backend::ObjectId> owner) {
  ops_.add(op, std::span<const raw::PdfValue>(operands), owner);
  emitted();
}

void Expander::emitted() {
  if (appended_ < SIZE_MAX) ++appended_;
  if (appended_ >= next_charge_) {
    charge_admission();
    next_charge_ = appended_ > SIZE_MAX - limits::kContentPieceOps
                       ? SIZE_MAX
                       : appended_ + limits::kContentPieceOps;
  }
  if (take_ != nullptr && ops_.size() >= piece_ops_) {
    handed_ = true;
    (*take_)(ops_);
    ops_.clear();
  }
}

size_t Expander::lexed_piece_ops() const {
  return take_ == nullptr || piece_ops_ == SIZE_MAX ? SIZE_MAX : piece_ops_ + 1;
}

size_t Expander::held() const {
  return take_ != nullptr ? std::min(appended_, piece_ops_) : ops_.size();
}

void Expander::charge_admission() {
  const size_t now = held();
  if (now <= charged_) return;
  admit_page_operations(now);
  charged_ = now;
}

}  // namespace tavlo::parser::form_xobject
