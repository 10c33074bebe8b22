#include "tavlo/parser/raster/clip.h"

#include <utility>

namespace tavlo::parser::raster {

ClipNode::ClipNode(Clip parent, std::optional<Path> path, FillRule rule)
    : parent_(std::move(parent)),
      path_(std::move(path)),
      rule_(rule),
      depth_(parent_ ? parent_->depth() + 1 : 1),
      nothing_(!path_ || (parent_ && parent_->excludes_everything())) {}

ClipNode::~ClipNode() {
  // Releasing the parent could release its parent in turn, one stack frame per link; walk the
  // chain instead while this node holds the last reference.
  Clip next = std::move(parent_);
  while (next && next.use_count() == 1) {
    Clip after = std::move(next->parent_);
    next = std::move(after);
  }
}

Clip intersect(const Clip& clip, std::optional<Path> path, FillRule rule) {
  return std::make_shared<const ClipNode>(clip, std::move(path), rule);
}

}  // namespace tavlo::parser::raster
