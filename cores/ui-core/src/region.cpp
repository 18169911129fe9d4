#include "ui-core/region.hpp"

#include "context_impl.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace ui_core {
namespace {

float sane(float v) { return std::isfinite(v) && v > 0.0f ? v : 0.0f; }

Rect unite(const Rect& a, const Rect& b) {
  return {{std::min(a.min.x, b.min.x), std::min(a.min.y, b.min.y)}, {std::max(a.max.x, b.max.x), std::max(a.max.y, b.max.y)}};
}

// Where an item of extent `size` goes across a span [lo, hi].
std::pair<float, float> across(float lo, float hi, float size, Align align, bool justify) {
  if (justify) return {lo, std::max(hi, lo)};
  switch (align) {
    case Align::min: return {lo, lo + size};
    case Align::center: {
      const float start = lo + ((hi - lo) - size) * 0.5f;
      return {start, start + size};
    }
    case Align::max: return {hi - size, hi};
  }
  return {lo, lo + size};
}

}  // namespace

Region::Region(Context& ctx, Id id, Rect max_rect, Layout layout, LayerId layer, std::optional<Rect> clip)
    : ctx_(&ctx), id_(id), layout_(layout), max_rect_(max_rect.finite() ? max_rect : Rect{}),
      clip_(clip && clip->finite() ? *clip : max_rect_), layer_(layer) {
  start_cursor();
}

void Region::start_cursor() {
  switch (layout_.direction) {
    case Direction::left_to_right: cursor_ = max_rect_.min; break;
    case Direction::right_to_left: cursor_ = {max_rect_.max.x, max_rect_.min.y}; break;
    case Direction::top_down: cursor_ = max_rect_.min; break;
    case Direction::bottom_up: cursor_ = {max_rect_.min.x, max_rect_.max.y}; break;
  }
  used_ = Rect{cursor_, cursor_};
  used_any_ = false;
  row_extent_ = 0.0f;
}

void Region::set_spacing(Vec2 s) { spacing_ = {sane(s.x), sane(s.y)}; }
void Region::set_interact_height(float h) { interact_height_ = sane(h); }

Rect Region::row_rect() const {
  const Rect a = available_rect();
  return {a.min, {a.max.x, a.min.y + interact_height_}};
}

Rect Region::available_rect() const {
  switch (layout_.direction) {
    case Direction::left_to_right: return {cursor_, max_rect_.max};
    case Direction::right_to_left: return {{max_rect_.min.x, cursor_.y}, {cursor_.x, max_rect_.max.y}};
    case Direction::top_down: return {{max_rect_.min.x, cursor_.y}, max_rect_.max};
    case Direction::bottom_up: return {max_rect_.min, {max_rect_.max.x, cursor_.y}};
  }
  return max_rect_;
}

Rect Region::place(Vec2 size) {
  const Rect& m = max_rect_;
  switch (layout_.direction) {
    case Direction::left_to_right: {
      if (layout_.wrap && cursor_.x > m.min.x && cursor_.x + size.x > m.max.x) {
        cursor_ = {m.min.x, cursor_.y + row_extent_ + spacing_.y};
        row_extent_ = 0.0f;
      }
      // A wrapping row places items on its own row; a single row spans the region's height.
      // A single row spans the region's height, or the item when that is taller.
      const float lo = cursor_.y;
      const float hi = layout_.wrap ? cursor_.y + size.y : std::max(m.max.y, cursor_.y + size.y);
      const auto [y0, y1] = across(lo, hi, size.y, layout_.cross_align, layout_.cross_justify && !layout_.wrap);
      return {{cursor_.x, y0}, {cursor_.x + size.x, y1}};
    }
    case Direction::right_to_left: {
      if (layout_.wrap && cursor_.x < m.max.x && cursor_.x - size.x < m.min.x) {
        cursor_ = {m.max.x, cursor_.y + row_extent_ + spacing_.y};
        row_extent_ = 0.0f;
      }
      // A single row spans the region's height, or the item when that is taller.
      const float lo = cursor_.y;
      const float hi = layout_.wrap ? cursor_.y + size.y : std::max(m.max.y, cursor_.y + size.y);
      const auto [y0, y1] = across(lo, hi, size.y, layout_.cross_align, layout_.cross_justify && !layout_.wrap);
      return {{cursor_.x - size.x, y0}, {cursor_.x, y1}};
    }
    case Direction::top_down: {
      const auto [x0, x1] = across(m.min.x, m.max.x, size.x, layout_.cross_align, layout_.cross_justify);
      return {{x0, cursor_.y}, {x1, cursor_.y + size.y}};
    }
    case Direction::bottom_up: {
      const auto [x0, x1] = across(m.min.x, m.max.x, size.x, layout_.cross_align, layout_.cross_justify);
      return {{x0, cursor_.y - size.y}, {x1, cursor_.y}};
    }
  }
  return {};
}

Rect Region::allocate(Vec2 size) {
  const Rect r = place({sane(size.x), sane(size.y)});
  allocate_rect(r);
  return r;
}

void Region::allocate_rect(Rect r) {
  if (!r.finite()) return;
  used_ = used_any_ ? unite(used_, r) : r;
  used_any_ = true;
  switch (layout_.direction) {
    case Direction::left_to_right:
      cursor_.x = r.max.x + spacing_.x;
      row_extent_ = std::max(row_extent_, r.max.y - cursor_.y);
      break;
    case Direction::right_to_left:
      cursor_.x = r.min.x - spacing_.x;
      row_extent_ = std::max(row_extent_, r.max.y - cursor_.y);
      break;
    case Direction::top_down: cursor_.y = r.max.y + spacing_.y; break;
    case Direction::bottom_up: cursor_.y = r.min.y - spacing_.y; break;
  }
}

Response Region::interact(Rect rect, Id id, Sense sense) {
  // Only the visible part of a widget reacts.
  const Rect visible = rect.intersect(clip_);
  Response r = ctx_->interact(visible.empty() ? Rect{} : visible, id, sense, enabled_, layer_);
  r.rect = rect;
  return r;
}

Response Region::allocate_response(Vec2 size, Id id, Sense sense) { return interact(allocate(size), id, sense); }

Region Region::child(Layout layout, std::optional<Rect> max_rect, std::optional<Id> id) const {
  // Unnamed children are numbered in the order they are made, stable from frame to frame.
  Region c(*ctx_, id.value_or(id_.child("child", children_made_++)),
           max_rect.value_or(available_rect()), layout, layer_);
  c.spacing_ = spacing_;
  c.interact_height_ = interact_height_;
  c.enabled_ = enabled_;
  c.sizing_ = sizing_;
  c.opacity_ = opacity_;
  c.clip_ = clip_;
  c.tags_ = tags_;  // no node of its own until it is given a tag: a frame of regions allocates nothing
  return c;
}

void Region::begin_sizing_pass() {
  sizing_ = true;
  enabled_ = false;
  opacity_ = 0.0f;
}

void Region::disable() {
  if (!enabled_) return;  // a disabled scope inside another does not fade again
  enabled_ = false;
  opacity_ *= kDisabledOpacity;
}

void Region::multiply_opacity(float factor) {
  if (!std::isfinite(factor)) return;
  opacity_ = std::clamp(opacity_ * factor, 0.0f, 1.0f);
}

void Region::set_clip_rect(Rect clip) {
  if (clip.finite()) clip_ = clip_.intersect(clip);
}

void Region::set_tag(std::string_view name, std::any value) { tag_slot(name) = std::move(value); }

std::any& Region::tag_slot(std::string_view name) {
  if (!own_tags_) {
    std::shared_ptr<TagNode> node;
    auto& pool = ctx_->impl_->tag_pool;
    for (auto& pooled : pool)
      if (pooled.use_count() == 1) {
        node = pooled;
        break;
      }
    if (!node) node = pool.emplace_back(std::make_shared<TagNode>());
    node->used = 0;
    node->parent = std::move(tags_);
    tags_ = std::move(node);
    own_tags_ = true;
  }
  TagNode& node = *tags_;
  for (std::size_t i = 0; i < node.used; ++i)
    if (node.tags[i].first == name) return node.tags[i].second;
  // Pooled nodes serve regions with different tags from frame to frame. A spare entry under
  // the same name most likely holds a value of the same type, so the value is assigned into its
  // box instead of boxed anew; without one, a new entry is made and the spares keep theirs.
  if (node.used == node.tags.size() || node.tags[node.used].first != name) {
    std::size_t spare = node.used + 1;
    while (spare < node.tags.size() && node.tags[spare].first != name) ++spare;
    if (spare >= node.tags.size()) {
      node.tags.emplace_back();
      spare = node.tags.size() - 1;
    }
    if (spare != node.used) std::swap(node.tags[node.used], node.tags[spare]);
  }
  auto& [n, v] = node.tags[node.used++];
  n.assign(name);  // keeps the storage of the name a pooled node had
  return v;
}

const std::any* Region::find_tag(std::string_view name) const {
  for (const TagNode* node = tags_.get(); node; node = node->parent.get())
    for (std::size_t i = 0; i < node->used; ++i)
      if (node->tags[i].first == name) return &node->tags[i].second;
  return nullptr;
}

}  // namespace ui_core
