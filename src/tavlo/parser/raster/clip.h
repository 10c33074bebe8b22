// The clip of a graphics state: an immutable chain of canvas-space paths, each intersecting the
// ones before it.
//
// Saved states share the chain instead of copying a canvas-sized coverage mask, so that "q" costs
// the same whatever the canvas size; the canvas turns a chain into cairo's clip only when a
// paint needs it.
#pragma once

#include <cstddef>
#include <memory>

#include "tavlo/parser/raster/path.h"

namespace tavlo::parser::raster {

class ClipNode;
// No clip at all when null.
using Clip = std::shared_ptr<const ClipNode>;

class ClipNode {
 public:
  // `path` in canvas pixels. A path of nothing (`path` absent) lets nothing through.
  ClipNode(Clip parent, std::optional<Path> path, FillRule rule);
  ~ClipNode();
  ClipNode(const ClipNode&) = delete;
  ClipNode& operator=(const ClipNode&) = delete;

  const Clip& parent() const { return parent_; }
  // Null for a clip that lets nothing through.
  const Path* path() const { return path_ ? &*path_ : nullptr; }
  FillRule rule() const { return rule_; }
  // Number of paths in the chain, this one included.
  size_t depth() const { return depth_; }
  // True when this path or one before it lets nothing through.
  bool excludes_everything() const { return nothing_; }

 private:
  // Mutable only so that the destructor can unlink a long chain without recursing.
  mutable Clip parent_;
  std::optional<Path> path_;
  FillRule rule_;
  size_t depth_;
  bool nothing_;
};

// The chain of `clip` with one more path (or one that lets nothing through) appended.
Clip intersect(const Clip& clip, std::optional<Path> path, FillRule rule);

}  // namespace tavlo::parser::raster
