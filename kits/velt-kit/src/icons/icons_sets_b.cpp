// Icon sets 6-10: status and security, system and development, data and commerce, devices
// and environment, people and marks.
// The shapes several sets share, then one function per set in id order (131-229), each a
// switch over its ids ascending.
//
// Sections:
//   shared shapes
//   status and security
//   system and development
//   data and commerce
//   devices and environment
//   people and marks
#include <array>
#include <cmath>
#include <vector>

#include "icons_sets.hpp"
#include "icons_shorthand.hpp"

namespace velt_kit {

namespace {

// The angle is in radians. Because y grows downwards, positive angles turn clockwise on screen: a
// quarter turn from (10, 10) at radius 7.2 gives (10, 17.2). The arcs use the same convention, so
// this also finds the point where an arc ends.
Vec2 polar(Vec2 c, float r, float a) { return c + Vec2{std::cos(a), std::sin(a)} * r; }

// ---- shared shapes ----

// The almond of the eye: two circular arcs meeting at (2.8, 10) and (17.2, 10).
void eye(IconBox& b) {
  // Half the width of the eye, and how far each lid rises or falls from the line between its
  // corners.
  constexpr float half = 7.2f, sag = 4.4f;
  // Radius of the circle through both corners and the lid's highest point: (51.84 + 19.36) / 8.8,
  // about 8.09.
  const float r = (half * half + sag * sag) / (2 * sag);
  const float a = std::atan2(r - sag, half);  // angle of the corners below the upper centre
  std::vector<Vec2> pts;
  // The upper lid takes eleven points from the left corner to the right one. Its centre lies below
  // the eye, at y 10 - 4.4 + 8.09 = 13.69, and the angles run from -pi + a to -a, over the top.
  for (int i = 0; i <= 10; ++i)
    pts.push_back(polar({10, 10 - sag + r}, r,
                        -icon_shorthand::kPi + a + (icon_shorthand::kPi - 2 * a) * static_cast<float>(i) / 10));
  // The lower lid goes back from right to left around a centre at y 6.31. It skips steps 0 and 10,
  // because both corners are already in the list and would otherwise appear twice in the outline.
  for (int i = 1; i < 10; ++i)
    pts.push_back(polar({10, 10 + sag - r}, r, a + (icon_shorthand::kPi - 2 * a) * static_cast<float>(i) / 10));
  icon_polygon_outline(b, pts, 0.45f);
  icon_circle(b, {10, 10}, 2.35f);
}

// Symmetric about x 10, with the point at the bottom. Ids 146 and 147 draw their marks over it, so
// those marks have to fit inside this outline.
void shield(IconBox& b) {
  icon_polygon_outline(b, {{10, 2.8f}, {16.2f, 5}, {15.8f, 11}, {10, 17.2f}, {4.2f, 11}, {3.8f, 5}}, 1.2f);
}

// The common ring, reaching from 2.8 to 17.2. Callers draw it first and put their mark inside; the
// slash of id 144 and the hand of id 182 rely on the radius being 7.2.
void in_circle(IconBox& b) { icon_circle(b, {10, 10}, 7.2f); }

// The cloud's three arcs over a baseline at y, open at the bottom.
void cloud(IconBox& b, float y) {
  // Starts at the bottom of the left circle, at y + 3.2, and sweeps over the left side.
  icon_arc(b, 10, {5.8f, y}, 3.2f, icon_shorthand::kPi / 2, 1.55f * icon_shorthand::kPi);
  icon_arc(b, 14, {10.3f, y - 2.6f}, 4.3f, 1.1f * icon_shorthand::kPi, 1.95f * icon_shorthand::kPi);
  // The end angle goes beyond a full turn so that the sweep passes the right side. It stops at the
  // bottom, y + 0.3 + 2.9 = y + 3.2, level with the left arc. Callers passing 11 therefore draw
  // the base at 14.2.
  icon_arc(b, 10, {14.5f, y + 0.3f}, 2.9f, 1.4f * icon_shorthand::kPi, 2.5f * icon_shorthand::kPi);
}

// The dome's ends at x 5.6 and 14.4 continue into the sides and then flare into the rim. The knob
// ends at y 4.2, the top of the dome (8.6 - 4.4), and the clapper is a lower half circle beneath
// the rim.
void bell(IconBox& b) {
  icon_arc(b, 12, {10, 8.6f}, 4.4f, icon_shorthand::kPi, 2 * icon_shorthand::kPi);
  icon_shorthand::bar(b, {5.6f, 8.6f}, {5.6f, 12.6f});
  icon_shorthand::bar(b, {14.4f, 8.6f}, {14.4f, 12.6f});
  icon_shorthand::line(b, 0.45f, {{5.6f, 12.6f}, {3.8f, 14.6f}, {16.2f, 14.6f}, {14.4f, 12.6f}});
  icon_arc(b, 8, {10, 15.6f}, 1.6f, 0, icon_shorthand::kPi);
  icon_shorthand::bar(b, {10, 2.8f}, {10, 4.2f});
}

// Three arcs share the dot's centre and fan out 0.75 radians to either side of straight up, which
// is minus a quarter turn here. Their radii grow in equal steps of 3.2.
void wifi(IconBox& b) {
  for (const float r : {3.2f, 6.4f, 9.6f})
    icon_arc(b, 10, {10, 15.5f}, r, -icon_shorthand::kPi / 2 - 0.75f, -icon_shorthand::kPi / 2 + 0.75f);
  icon_dot(b, {10, 15.5f}, 1.2f);
}

// Draws only the body and the keyhole. The shackle is left to the caller, which must bring its
// legs down to the body's top edge at y 9.
void lock_body(IconBox& b) {
  icon_rect_stroke(b, 4, 9, 16, 17, 2);
  icon_shorthand::bar(b, {10, 12}, {10, 14});
}

// A four-pointed star filled, centre c, half span s.
void sparkle(IconBox& b, Vec2 c, float s) {
  // The four inner corners lie on the diagonals, k away in x and in y. With s = 6, k is 1.68, so
  // they are about 2.4 from the centre against 6 for the tips; a smaller factor makes the star
  // thinner.
  const float k = s * 0.28f;
  icon_polygon_fill(b,
                    {{c.x, c.y - s}, {c.x + k, c.y - k}, {c.x + s, c.y}, {c.x + k, c.y + k}, {c.x, c.y + s},
                     {c.x - k, c.y + k}, {c.x - s, c.y}, {c.x - k, c.y - k}},
                    0.2f);
}

// The shoulders are the upper half of a circle centred at y 17.2. Their top is at 11.4, which
// leaves 1.6 units below the head, whose lower edge is at 9.8. The figure reaches 5.8 to each side
// of cx.
void person(IconBox& b, float cx) {
  icon_circle(b, {cx, 6.6f}, 3.2f);
  icon_ellipse_arc(b, 12, {cx, 17.2f}, 5.8f, 5.8f, icon_shorthand::kPi, 2 * icon_shorthand::kPi);
}

}  // namespace

// ---- status and security ----

bool icon_set_status(IconId id, IconBox& b) {
  // An id from 131 to 152 draws its strokes in the order written and returns true. Shared shapes
  // come first, and the marks that tell the icons apart follow on top.
  switch (id) {
    case 131: icon_shorthand::line(b, 0.38f, {{4, 10.2f}, {8, 14.2f}, {16, 6}}); return true;
    case 132:
      in_circle(b);
      // Here the dot is above the bar; id 134 puts it below, and that is the only thing that
      // separates the two icons.
      icon_shorthand::bar(b, {10, 9.2f}, {10, 14});
      icon_dot(b, {10, 6.3f}, 0.95f);
      return true;
    case 133:
      icon_polygon_outline(b, {{10, 2.9f}, {17.5f, 16.3f}, {2.5f, 16.3f}}, 1.45f);
      icon_shorthand::bar(b, {10, 8.2f}, {10, 12.1f});
      icon_dot(b, {10, 14.3f}, 0.85f);
      return true;
    case 134:
      in_circle(b);
      icon_shorthand::bar(b, {10, 5.8f}, {10, 11});
      icon_dot(b, {10, 13.8f}, 0.95f);
      return true;
    case 135: eye(b); return true;
    case 136:
      eye(b);
      icon_shorthand::bar(b, {3.5f, 3.5f}, {16.5f, 16.5f});
      return true;
    case 137:
      lock_body(b);
      // The closed shackle is an upper half circle whose ends, 10 ± 3.4, continue as two legs from
      // y 7 down to the body at 9.
      icon_arc(b, 10, {10, 7}, 3.4f, icon_shorthand::kPi, 2 * icon_shorthand::kPi);
      icon_shorthand::bar(b, {6.6f, 7}, {6.6f, 9});
      icon_shorthand::bar(b, {13.4f, 7}, {13.4f, 9});
      return true;
    case 138:
      lock_body(b);
      // For the open lock the arc sits 1.2 higher and only the left leg is drawn, so the right end
      // hangs free at y 5.8, 3.2 units above the body.
      icon_arc(b, 10, {10, 5.8f}, 3.4f, icon_shorthand::kPi, 2 * icon_shorthand::kPi);
      icon_shorthand::bar(b, {6.6f, 5.8f}, {6.6f, 9});
      return true;
    case 139:
      in_circle(b);
      icon_shorthand::line(b, 0.38f, {{6.4f, 10.2f}, {8.9f, 12.7f}, {13.6f, 7.8f}});
      return true;
    case 140:
      in_circle(b);
      icon_shorthand::bar(b, {7.2f, 7.2f}, {12.8f, 12.8f});
      icon_shorthand::bar(b, {12.8f, 7.2f}, {7.2f, 12.8f});
      return true;
    case 141: {
      in_circle(b);
      // The hook starts at the left, goes over the top and continues 0.6 radians past the right
      // side.
      icon_arc(b, 12, {10, 8.2f}, 2.4f, icon_shorthand::kPi, 2 * icon_shorthand::kPi + 0.6f);
      // The arc's end, about (11.98, 9.56). The angle 0.6 equals the arc's end angle less one full
      // turn, so the two values have to be changed together for the stem to stay attached.
      const Vec2 end = polar({10, 8.2f}, 2.4f, 0.6f);
      icon_shorthand::line(b, 0.38f, {end, {10, 10.9f}, {10, 12}});
      icon_dot(b, {10, 14.3f}, 0.95f);
      return true;
    }
    case 142:
      in_circle(b);
      icon_shorthand::bar(b, {6.4f, 10}, {13.6f, 10});
      return true;
    case 143:
      in_circle(b);
      icon_shorthand::bar(b, {6.4f, 10}, {13.6f, 10});
      icon_shorthand::bar(b, {10, 6.4f}, {10, 13.6f});
      return true;
    case 144:
      in_circle(b);
      // The ends lie on the ring itself: 5.1 units in each direction is a distance of about 7.21
      // from the centre.
      icon_shorthand::bar(b, {4.9f, 4.9f}, {15.1f, 15.1f});
      return true;
    case 145: shield(b); return true;
    case 146:
      shield(b);
      icon_shorthand::line(b, 0.38f, {{7.2f, 10}, {9.2f, 12}, {12.8f, 8.2f}});
      return true;
    case 147:
      shield(b);
      icon_shorthand::bar(b, {10, 6.8f}, {10, 10.8f});
      icon_dot(b, {10, 13.2f}, 0.9f);
      return true;
    case 148:
      icon_circle(b, {6.5f, 13.5f}, 3.4f);
      // The shaft starts on the ring, about 3.39 from its centre, and runs along x + y = 20. Both
      // teeth start on that same line and leave it at a right angle.
      icon_shorthand::bar(b, {8.9f, 11.1f}, {16, 4});
      icon_shorthand::bar(b, {14.2f, 5.8f}, {16.2f, 7.8f});
      icon_shorthand::bar(b, {12, 8}, {13.6f, 9.6f});
      return true;
    case 149:
      // The three ridges share one centre and open downwards. The smaller the radius, the longer
      // the sweep: 2.3, 3.7 and 4.4 radians. End angles above 6.28 let the inner ones continue
      // past the right side.
      icon_arc(b, 14, {10, 11}, 6.6f, 3.6f, 5.9f);
      icon_arc(b, 14, {10, 11}, 4.6f, 2.9f, 6.6f);
      icon_arc(b, 12, {10, 11}, 2.6f, 2.6f, 7.0f);
      icon_shorthand::bar(b, {10, 10.5f}, {10, 16});
      return true;
    case 150: {
      std::vector<Vec2> seal;
      // Sixteen points in steps of an eighth of pi alternate between radius 7.2 and 6, which gives
      // eight bumps. The count must stay even, or two outer points would end up next to each other
      // where the outline closes.
      for (int i = 0; i < 16; ++i)
        seal.push_back(polar({10, 10}, i % 2 ? 6.0f : 7.2f, icon_shorthand::kPi * static_cast<float>(i) / 8));
      icon_polygon_outline(b, seal, 0.45f);
      icon_shorthand::line(b, 0.38f, {{7.2f, 10.2f}, {9.2f, 12.2f}, {12.8f, 8.4f}});
      return true;
    }
    case 151:
      // Eight spokes, 45 degrees apart, each from radius 3.2 to 6.8, so the middle remains empty.
      for (int k = 0; k < 8; ++k) {
        const float a = icon_shorthand::kPi * static_cast<float>(k) / 4;
        icon_shorthand::bar(b, polar({10, 10}, 3.2f, a), polar({10, 10}, 6.8f, a));
      }
      return true;
    case 152:
      icon_shorthand::bar(b, {4.5f, 3}, {15.5f, 3});
      icon_shorthand::bar(b, {4.5f, 17}, {15.5f, 17});
      // The upper and lower glass are separate closed outlines that meet in the single point (10,
      // 10). The lower one is the upper flipped with 20 - y, so 5.6 becomes 14.4.
      icon_polygon_outline(b, {{6, 3.5f}, {14, 3.5f}, {14, 5.6f}, {10, 10}, {6, 5.6f}}, 0.6f);
      icon_polygon_outline(b, {{10, 10}, {14, 14.4f}, {14, 16.5f}, {6, 16.5f}, {6, 14.4f}}, 0.6f);
      return true;
    default: return false;
  }
}

// ---- system and development ----

bool icon_set_system(IconId id, IconBox& b) {
  switch (id) {
    case 153:
      icon_shorthand::bar(b, {7.5f, 5}, {7.5f, 15});
      icon_shorthand::bar(b, {12.5f, 5}, {12.5f, 15});
      icon_shorthand::bar(b, {5, 7.5f}, {15, 7.5f});
      icon_shorthand::bar(b, {5, 12.5f}, {15, 12.5f});
      // Each corner loop covers three quarters of a circle and links the ends of two bars: this
      // one leaves the vertical bar at (7.5, 5) and reaches the level bar at (5, 7.5). The
      // negative sweep takes it around the outside; a positive one of the same size would cross
      // the inner side.
      icon_arc(b, 10, {5, 5}, 2.5f, 0, -1.5f * icon_shorthand::kPi);
      icon_arc(b, 10, {15, 5}, 2.5f, icon_shorthand::kPi, 2.5f * icon_shorthand::kPi);
      icon_arc(b, 10, {15, 15}, 2.5f, -0.5f * icon_shorthand::kPi, icon_shorthand::kPi);
      icon_arc(b, 10, {5, 15}, 2.5f, 0, 1.5f * icon_shorthand::kPi);
      return true;
    case 154:
      icon_shorthand::line(b, 0.38f, {{4, 5.5f}, {8.5f, 10}, {4, 14.5f}});
      icon_shorthand::bar(b, {10.5f, 14.5f}, {16, 14.5f});
      return true;
    case 155:
      icon_shorthand::line(b, 0.38f, {{7, 5.5f}, {2.8f, 10}, {7, 14.5f}});
      icon_shorthand::line(b, 0.38f, {{13, 5.5f}, {17.2f, 10}, {13, 14.5f}});
      icon_shorthand::bar(b, {11.4f, 4.5f}, {8.6f, 15.5f});
      return true;
    case 156:
      // One pass per brace, the second mirrored about x 10. Each brace is two curves that meet in
      // its point, (4, 10) on the left and (16, 10) on the right.
      for (const float m : {1.0f, -1.0f}) {
        auto x = [m](float v) { return m > 0 ? v : 20 - v; };
        icon_bezier(b, 10, {x(8), 3.5f}, {x(5), 3.5f}, {x(6.5f), 10}, {x(4), 10});
        icon_bezier(b, 10, {x(4), 10}, {x(6.5f), 10}, {x(5), 16.5f}, {x(8), 16.5f});
      }
      return true;
    case 157:
      icon_shorthand::line(b, 0.3f, {{7.5f, 3.5f}, {4.5f, 3.5f}, {4.5f, 16.5f}, {7.5f, 16.5f}});
      icon_shorthand::line(b, 0.3f, {{12.5f, 3.5f}, {15.5f, 3.5f}, {15.5f, 16.5f}, {12.5f, 16.5f}});
      return true;
    case 158:
      icon_ellipse(b, 18, {10, 11.5f}, 4, 5);
      icon_arc(b, 10, {10, 6.5f}, 2.4f, icon_shorthand::kPi, 2 * icon_shorthand::kPi);
      icon_shorthand::bar(b, {10, 7.5f}, {10, 16});
      // The legs are written for the left side and mirrored for the right. They start at or near x
      // 6, the body's left edge (10 - 4).
      for (const float m : {1.0f, -1.0f}) {
        auto x = [m](float v) { return m > 0 ? v : 20 - v; };
        icon_shorthand::bar(b, {x(6), 9.5f}, {x(3.5f), 8});
        icon_shorthand::bar(b, {x(6), 12}, {x(3), 12});
        icon_shorthand::bar(b, {x(6.3f), 14.5f}, {x(3.8f), 16.2f});
      }
      return true;
    case 159:
      icon_rect_stroke(b, 5.5f, 5.5f, 14.5f, 14.5f, 1.5f);
      icon_rect_stroke(b, 8, 8, 12, 12, 0.5f);
      // Each value is used as an x for the pins above and below and as a y for those at the sides.
      // All pins end on the package edge, at 5.5 or 14.5.
      for (const float v : {8.0f, 10.0f, 12.0f}) {
        icon_shorthand::bar(b, {v, 2.8f}, {v, 5.5f});
        icon_shorthand::bar(b, {v, 14.5f}, {v, 17.2f});
        icon_shorthand::bar(b, {2.8f, v}, {5.5f, v});
        icon_shorthand::bar(b, {14.5f, v}, {17.2f, v});
      }
      return true;
    case 160:
      icon_rect_stroke(b, 2.5f, 6, 17.5f, 13, 1.2f);
      for (const float x : {4.5f, 8.75f, 13.0f}) icon_rect_fill(b, x, 8, x + 2.5f, 11, 0.4f);
      for (const float x : {5.0f, 8.0f, 12.0f, 15.0f}) icon_shorthand::bar(b, {x, 13}, {x, 15.5f});
      return true;
    case 161:
      icon_rect_stroke(b, 2.8f, 6, 17.2f, 14, 2);
      icon_shorthand::bar(b, {5.5f, 10}, {10, 10});
      icon_dot(b, {14, 10}, 1.0f);
      return true;
    case 162:
      icon_ellipse(b, 18, {10, 5}, 6, 2.2f);
      icon_shorthand::bar(b, {4, 5}, {4, 15});
      icon_shorthand::bar(b, {16, 5}, {16, 15});
      // The two lower rims are front halves only, sweeping through the bottom, because the rear
      // edge of a solid cylinder would be hidden. The top rim is a full ellipse, and the sides
      // stand at 10 ± 6.
      icon_ellipse_arc(b, 12, {10, 10}, 6, 2.2f, 0, icon_shorthand::kPi);
      icon_ellipse_arc(b, 12, {10, 15}, 6, 2.2f, 0, icon_shorthand::kPi);
      return true;
    case 163:
      // The units run 3.5 to 9.2 and 10.8 to 16.5. The offset 2.85 is half of the 5.7 height and
      // centres the lamp and the bar.
      for (const float y : {3.5f, 10.8f}) {
        icon_rect_stroke(b, 3, y, 17, y + 5.7f, 1.6f);
        icon_dot(b, {6, y + 2.85f}, 0.9f);
        icon_shorthand::bar(b, {9, y + 2.85f}, {14, y + 2.85f});
      }
      return true;
    case 164:
      icon_shorthand::bar(b, {10, 4}, {10, 14});
      icon_shorthand::line(b, 0.3f, {{8, 6}, {10, 3.5f}, {12, 6}});
      icon_shorthand::line(b, 0.38f, {{10, 12}, {6, 9.5f}, {6, 8}});
      icon_dot(b, {6, 7.2f}, 1.2f);
      icon_shorthand::line(b, 0.38f, {{10, 10}, {14, 8}, {14, 6.8f}});
      icon_rect_fill(b, 13, 4.8f, 15, 6.8f, 0.3f);
      icon_circle(b, {10, 15.5f}, 1.6f);
      return true;
    case 165:
      icon_rect_stroke(b, 6, 7, 14, 12.5f, 2);
      icon_shorthand::bar(b, {8, 3.5f}, {8, 7});
      icon_shorthand::bar(b, {12, 3.5f}, {12, 7});
      icon_bezier(b, 10, {10, 12.5f}, {10, 16}, {14, 14}, {14, 17.2f});
      return true;
    case 166:
      icon_rect_stroke(b, 3, 5, 7, 9.5f, 1.2f);
      icon_shorthand::bar(b, {4.3f, 3}, {4.3f, 5});
      icon_shorthand::bar(b, {5.7f, 3}, {5.7f, 5});
      icon_rect_stroke(b, 13, 10.5f, 17, 15, 1.2f);
      icon_shorthand::bar(b, {14.3f, 15}, {14.3f, 17});
      icon_shorthand::bar(b, {15.7f, 15}, {15.7f, 17});
      // The cable goes from the lower edge of the left plug to the upper edge of the right socket.
      // Its control points lie beyond the far ends, at y 15 and 5, which bends it into an S.
      icon_bezier(b, 12, {5, 9.5f}, {5, 15}, {15, 5}, {15, 10.5f});
      return true;
    case 167: wifi(b); return true;
    case 168:
      wifi(b);
      icon_shorthand::bar(b, {3.5f, 3.5f}, {16.5f, 16.5f});
      return true;
    case 169:
      icon_dot(b, {10, 10}, 1.6f);
      // Each radius gets two arcs, one about angle 0 and one about pi, so the waves spread right
      // and left while top and bottom stay open.
      for (const float r : {4.0f, 7.0f}) {
        icon_arc(b, 8, {10, 10}, r, -0.8f, 0.8f);
        icon_arc(b, 8, {10, 10}, r, icon_shorthand::kPi - 0.8f, icon_shorthand::kPi + 0.8f);
      }
      return true;
    case 170:
      icon_rect_stroke(b, 7.5f, 2.8f, 12.5f, 7, 1.2f);
      icon_rect_stroke(b, 2.8f, 13, 7.8f, 17.2f, 1.2f);
      icon_rect_stroke(b, 12.2f, 13, 17.2f, 17.2f, 1.2f);
      // One line rises from the left box, crosses at y 10 and drops to the right box; the short
      // bar then joins it to the box above.
      icon_shorthand::line(b, 0.38f, {{5.3f, 13}, {5.3f, 10}, {14.7f, 10}, {14.7f, 13}});
      icon_shorthand::bar(b, {10, 7}, {10, 10});
      return true;
    case 171:
      icon_circle(b, {6, 4.6f}, 1.8f);
      icon_circle(b, {6, 15.4f}, 1.8f);
      icon_circle(b, {14, 7}, 1.8f);
      // The line touches the circles and does not enter them: 4.6 + 1.8 = 6.4 and 15.4 - 1.8 =
      // 13.6. Ids 172 and 173 place their joins by the same sum of centre and radius.
      icon_shorthand::bar(b, {6, 6.4f}, {6, 13.6f});
      icon_bezier(b, 10, {14, 8.8f}, {14, 12}, {6, 10.5f}, {6, 13.4f});
      return true;
    case 172:
      icon_circle(b, {10, 10}, 3);
      icon_shorthand::bar(b, {2.8f, 10}, {7, 10});
      icon_shorthand::bar(b, {13, 10}, {17.2f, 10});
      return true;
    case 173:
      icon_circle(b, {6, 4.6f}, 1.8f);
      icon_circle(b, {6, 15.4f}, 1.8f);
      icon_circle(b, {14, 12}, 1.8f);
      icon_shorthand::bar(b, {6, 6.4f}, {6, 13.6f});
      icon_bezier(b, 10, {6, 6.4f}, {6, 11}, {10, 12}, {12.2f, 12});
      return true;
    case 174:
      // The rows read 1 0 1 and 0 1 0. Bars are 5 units tall and the ellipses have a half height
      // of 2.5, so both digits come out equally high.
      icon_shorthand::bar(b, {4.5f, 3.5f}, {4.5f, 8.5f});
      icon_ellipse(b, 12, {10, 6}, 1.8f, 2.5f);
      icon_shorthand::bar(b, {15.5f, 3.5f}, {15.5f, 8.5f});
      icon_ellipse(b, 12, {4.5f, 14}, 1.8f, 2.5f);
      icon_shorthand::bar(b, {10, 11.5f}, {10, 16.5f});
      icon_ellipse(b, 12, {15.5f, 14}, 1.8f, 2.5f);
      return true;
    case 175:
      // Three large corner squares, each with a dot at its middle, 2.75 in from the edges. The
      // fourth corner is left for the small squares.
      for (const Vec2 p : {Vec2{3, 3}, Vec2{11.5f, 3}, Vec2{3, 11.5f}}) {
        icon_rect_stroke(b, p.x, p.y, p.x + 5.5f, p.y + 5.5f, 1);
        icon_dot(b, {p.x + 2.75f, p.y + 2.75f}, 1.0f);
      }
      // Five 2-unit squares fill the same 11.5 to 17 span as a large one would. The last starts at
      // 13.25, which centres it on 14.25.
      for (const Vec2 p : {Vec2{11.5f, 11.5f}, Vec2{15, 11.5f}, Vec2{11.5f, 15}, Vec2{15, 15}, Vec2{13.25f, 13.25f}})
        icon_rect_fill(b, p.x, p.y, p.x + 2, p.y + 2, 0.3f);
      return true;
    case 176:
      icon_circle(b, {10, 5.2f}, 2);
      icon_circle(b, {5, 14}, 2);
      icon_circle(b, {15, 14}, 2);
      icon_shorthand::bar(b, {9, 7}, {6, 12.2f});
      icon_shorthand::bar(b, {7, 14}, {13, 14});
      icon_shorthand::bar(b, {11, 7}, {14, 12.2f});
      return true;
    default: return false;
  }
}

// ---- data and commerce ----

bool icon_set_data(IconId id, IconBox& b) {
  switch (id) {
    case 177:
      icon_shorthand::line(b, 0.38f, {{2.8f, 10}, {6.5f, 10}, {8.2f, 5}, {11.6f, 15}, {13.4f, 10}, {17.2f, 10}});
      return true;
    case 178:
      icon_shorthand::line(b, 0.38f, {{3, 14.5f}, {8, 9.5f}, {11, 12.5f}, {17, 6.5f}});
      icon_shorthand::line(b, 0.38f, {{12.5f, 6.5f}, {17, 6.5f}, {17, 11}});
      return true;
    case 179:
      // This is id 178 flipped with 20 - y: the line's end moves from 6.5 to 13.5, and the head
      // turns with it.
      icon_shorthand::line(b, 0.38f, {{3, 5.5f}, {8, 10.5f}, {11, 7.5f}, {17, 13.5f}});
      icon_shorthand::line(b, 0.38f, {{12.5f, 13.5f}, {17, 13.5f}, {17, 9}});
      return true;
    case 180:
      icon_shorthand::line(b, 0.45f, {{3, 3}, {3, 17}, {17, 17}});
      icon_capsule(b, {7, 14}, {7, 10}, 2.2f);
      icon_capsule(b, {10.5f, 14}, {10.5f, 6}, 2.2f);
      icon_capsule(b, {14, 14}, {14, 8.5f}, 2.2f);
      return true;
    case 181:
      icon_shorthand::line(b, 0.45f, {{3, 3}, {3, 17}, {17, 17}});
      icon_shorthand::line(b, 0.38f, {{5.5f, 13}, {9, 9}, {12, 11.5f}, {16, 6}});
      return true;
    case 182:
      in_circle(b);
      icon_shorthand::bar(b, {10, 10}, {10, 2.8f});
      // The second edge of the slice ends on the ring, a twelfth of a turn below the horizontal,
      // at about (16.24, 13.6).
      icon_shorthand::bar(b, {10, 10}, polar({10, 10}, 7.2f, icon_shorthand::kPi / 6));
      return true;
    case 183:
      icon_arc(b, 16, {10, 12}, 7, icon_shorthand::kPi, 2 * icon_shorthand::kPi);
      icon_shorthand::bar(b, {10, 12}, {13.5f, 7.5f});
      icon_dot(b, {10, 12}, 1.4f);
      icon_shorthand::bar(b, {3, 14.5f}, {17, 14.5f});
      return true;
    case 184:
      icon_circle(b, {6, 6}, 2.2f);
      icon_circle(b, {14, 14}, 2.2f);
      icon_shorthand::bar(b, {15, 4.5f}, {5, 15.5f});
      return true;
    case 185:
      icon_shorthand::bar(b, {10, 2.8f}, {10, 17.2f});
      // The S is three curves in a chain. Each starts at the point where the one before ended, (6,
      // 7.2) and then (14, 12.8), and those shared points keep the stroke unbroken.
      icon_bezier(b, 10, {14, 6}, {12.5f, 4.2f}, {6, 4.2f}, {6, 7.2f});
      icon_bezier(b, 10, {6, 7.2f}, {6, 10}, {14, 9.8f}, {14, 12.8f});
      icon_bezier(b, 10, {14, 12.8f}, {14, 15.8f}, {7.5f, 15.8f}, {6, 14});
      return true;
    case 186:
      icon_ellipse(b, 18, {8, 6.5f}, 5, 2);
      icon_shorthand::bar(b, {3, 6.5f}, {3, 12.5f});
      // The right side stops at 8.6, while the left one runs down to 12.5, because the coin in
      // front takes that space; its top edge is at 13 - 3.6 = 9.4.
      icon_shorthand::bar(b, {13, 6.5f}, {13, 8.6f});
      icon_ellipse_arc(b, 10, {8, 9.5f}, 5, 2, 0, icon_shorthand::kPi);
      icon_ellipse_arc(b, 10, {8, 12.5f}, 5, 2, 0, icon_shorthand::kPi);
      icon_circle(b, {13.5f, 13}, 3.6f);
      return true;
    case 187:
      icon_rect_stroke(b, 2.5f, 4.5f, 17.5f, 15.5f, 2);
      icon_capsule(b, {3, 8}, {17, 8}, 2.0f);
      icon_shorthand::bar(b, {5.5f, 12.5f}, {9, 12.5f});
      return true;
    case 188:
      // Along the lower edge the points step 2.2 to the left and alternate between y 17.2 and
      // 15.8, which makes the torn zigzag.
      icon_polygon_outline(b, {{4.5f, 2.8f}, {15.5f, 2.8f}, {15.5f, 17.2f}, {13.3f, 15.8f}, {11.1f, 17.2f}, {8.9f, 15.8f},
                               {6.7f, 17.2f}, {4.5f, 15.8f}},
                           0.3f);
      icon_shorthand::bar(b, {7.5f, 6.5f}, {12.5f, 6.5f});
      icon_shorthand::bar(b, {7.5f, 9.5f}, {12.5f, 9.5f});
      icon_shorthand::bar(b, {7.5f, 12.5f}, {10.5f, 12.5f});
      return true;
    case 189:
      icon_rect_stroke(b, 2.8f, 5.5f, 17.2f, 16, 2);
      icon_shorthand::line(b, 0.38f, {{4, 5.5f}, {13.5f, 3.2f}, {14.5f, 5.5f}});
      icon_rect_stroke(b, 11.5f, 8.8f, 17.2f, 12.7f, 1.2f);
      icon_dot(b, {13.8f, 10.75f}, 0.8f);
      return true;
    case 190:
      icon_rect_stroke(b, 4.5f, 2.8f, 15.5f, 17.2f, 2);
      icon_rect_stroke(b, 7, 5.2f, 13, 8.2f, 0.6f);
      for (const float y : {11.2f, 14.4f})
        for (const float x : {7.5f, 10.0f, 12.5f}) icon_dot(b, {x, y}, 0.9f);
      return true;
    case 191:
      icon_shorthand::bar(b, {10, 3}, {10, 16.5f});
      icon_shorthand::bar(b, {6.5f, 16.5f}, {13.5f, 16.5f});
      icon_shorthand::bar(b, {4.5f, 5.5f}, {15.5f, 5.5f});
      // Each pass draws one pan under a beam end. The cords spread 2.3 to either side at y 11,
      // exactly where the half ellipse of the pan begins and ends.
      for (const float cx : {4.5f, 15.5f}) {
        icon_shorthand::line(b, 0.3f, {{cx - 2.3f, 11}, {cx, 5.5f}, {cx + 2.3f, 11}});
        icon_ellipse_arc(b, 10, {cx, 11}, 2.3f, 1.6f, 0, icon_shorthand::kPi);
      }
      return true;
    case 192:
      icon_rect_stroke(b, 2.8f, 6.5f, 17.2f, 16.5f, 2);
      icon_shorthand::line(b, 0.6f, {{7.5f, 6.5f}, {7.5f, 4}, {12.5f, 4}, {12.5f, 6.5f}});
      icon_shorthand::bar(b, {3, 11}, {17, 11});
      return true;
    case 193:
      icon_polygon_outline(b, {{10, 2.8f}, {17, 6.4f}, {17, 13.6f}, {10, 17.2f}, {3, 13.6f}, {3, 6.4f}}, 0.6f);
      // The two slanting lines and the upright one meet at (10, 10) and split the hexagon into
      // three faces, so it looks like a box seen from above.
      icon_shorthand::line(b, 0.3f, {{3.2f, 6.5f}, {10, 10}, {16.8f, 6.5f}});
      icon_shorthand::bar(b, {10, 10}, {10, 17});
      return true;
    case 194:
      icon_polygon_outline(b, {{4, 6.5f}, {16, 6.5f}, {16.8f, 17}, {3.2f, 17}}, 0.9f);
      icon_arc(b, 10, {10, 6.5f}, 3, icon_shorthand::kPi, 2 * icon_shorthand::kPi);
      return true;
    default: return false;
  }
}

// ---- devices and environment ----

bool icon_set_devices(IconId id, IconBox& b) {
  switch (id) {
    case 195: {
      std::vector<Vec2> teeth;
      // Each of the eight teeth adds four points, foot, tip, tip, foot, for 32 in all. Teeth are
      // 0.785 radians apart, so a foot at 0.36 leaves a valley of about 0.065. A half width of pi
      // / 8 (0.39) or more would make neighbouring teeth overlap.
      for (int k = 0; k < 8; ++k) {
        const float a = icon_shorthand::kPi * static_cast<float>(k) / 4;
        teeth.push_back(polar({10, 10}, 5.4f, a - 0.36f));
        teeth.push_back(polar({10, 10}, 7.2f, a - 0.2f));
        teeth.push_back(polar({10, 10}, 7.2f, a + 0.2f));
        teeth.push_back(polar({10, 10}, 5.4f, a + 0.36f));
      }
      icon_polygon_outline(b, teeth, 0.45f);
      icon_circle(b, {10, 10}, 2.4f);
      return true;
    }
    case 196:
      icon_circle(b, {10, 10}, 7.2f);
      icon_shorthand::bar(b, {2.8f, 10}, {17.2f, 10});
      // The ellipse has the ring's own half height, 7.2, so it touches the ring at the top and
      // bottom like a meridian.
      icon_ellipse(b, 18, {10, 10}, 3.4f, 7.2f);
      return true;
    case 197:
      in_circle(b);
      icon_shorthand::line(b, 0.38f, {{10, 5.8f}, {10, 10}, {13, 11.8f}});
      return true;
    case 198:
      icon_circle(b, {10, 11}, 6.2f);
      icon_shorthand::bar(b, {8, 2.8f}, {12, 2.8f});
      // The crown's stem ends at y 4.8, the top of the ring (11 - 6.2).
      icon_shorthand::bar(b, {10, 3}, {10, 4.8f});
      icon_shorthand::bar(b, {10, 7.8f}, {10, 11});
      icon_shorthand::bar(b, {15, 5}, {16.2f, 6.2f});
      return true;
    case 199:
      icon_rect_stroke(b, 3, 4.5f, 17, 17, 2);
      icon_shorthand::bar(b, {3.5f, 8.5f}, {16.5f, 8.5f});
      icon_shorthand::bar(b, {7, 2.8f}, {7, 6});
      icon_shorthand::bar(b, {13, 2.8f}, {13, 6});
      for (const Vec2 p : {Vec2{7, 12}, Vec2{10, 12}, Vec2{13, 12}, Vec2{7, 14.6f}, Vec2{10, 14.6f}}) icon_dot(b, p, 0.8f);
      return true;
    case 200:
      icon_circle(b, {10, 10}, 3.4f);
      // The rays run from 5.6 to 7.4, leaving 2.2 units free around the disc of radius 3.4.
      for (int k = 0; k < 8; ++k) {
        const float a = icon_shorthand::kPi * static_cast<float>(k) / 4;
        icon_shorthand::bar(b, polar({10, 10}, 5.6f, a), polar({10, 10}, 7.4f, a));
      }
      return true;
    case 201: {
      // A crescent: the outer circle's long arc and the inner circle's arc between their crossings.
      const Vec2 c1{10, 10}, c2{13.2f, 6.8f};
      constexpr float r1 = 6.8f, r2 = 5.6f;
      // The centres are about 4.53 apart. That has to stay between r1 - r2 = 1.2 and r1 + r2 =
      // 12.4; otherwise the circles do not cross, and acos gets an argument outside -1 to 1 and
      // returns NaN.
      const float d = (c2 - c1).length();
      // Direction from the outer centre to the inner one, here up and to the right at -pi / 4.
      // Both crossings lie symmetrically about it.
      const float phi = std::atan2(c2.y - c1.y, c2.x - c1.x);
      // By the law of cosines, the angle at the outer centre between that direction and a
      // crossing, about 0.96 radians.
      const float delta = std::acos((d * d + r1 * r1 - r2 * r2) / (2 * d * r1));
      // The same angle seen from the inner centre, about 1.46 radians, measured from the direction
      // back to the outer centre.
      const float eps = std::acos((d * d + r2 * r2 - r1 * r1) / (2 * d * r2));
      std::vector<Vec2> pts;
      // Seventeen points go the long way around, from one crossing at phi + delta to the other at
      // phi - delta, on the side facing away from the second circle.
      for (int i = 0; i <= 16; ++i)
        pts.push_back(polar(c1, r1, phi + delta + (2 * icon_shorthand::kPi - 2 * delta) * static_cast<float>(i) / 16));
      // The inner edge returns to the first crossing. Steps 0 and 8 would be the crossings
      // themselves, which the outer arc has already added, so only seven points are needed.
      for (int i = 1; i < 8; ++i)
        pts.push_back(polar(c2, r2, phi + icon_shorthand::kPi + eps - 2 * eps * static_cast<float>(i) / 8));
      icon_polygon_outline(b, pts, 0.45f);
      return true;
    }
    case 202:
      icon_rect_stroke(b, 2.5f, 3.5f, 17.5f, 13.5f, 1.8f);
      icon_shorthand::bar(b, {10, 13.5f}, {10, 16.5f});
      icon_shorthand::bar(b, {6.5f, 16.5f}, {13.5f, 16.5f});
      return true;
    case 203:
      icon_rect_stroke(b, 4.5f, 4.5f, 15.5f, 12.5f, 1.4f);
      icon_shorthand::bar(b, {2.5f, 15.6f}, {17.5f, 15.6f});
      return true;
    case 204:
      icon_rect_stroke(b, 5.5f, 2.5f, 14.5f, 17.5f, 2.2f);
      icon_shorthand::bar(b, {8.8f, 15}, {11.2f, 15});
      return true;
    case 205:
      icon_rect_stroke(b, 2.5f, 5, 17.5f, 15, 2);
      for (const float y : {8.0f, 10.5f})
        for (const float x : {5.5f, 8.5f, 11.5f, 14.5f}) icon_dot(b, {x, y}, 0.8f);
      icon_shorthand::bar(b, {7, 12.7f}, {13, 12.7f});
      return true;
    case 206:
      icon_rect_stroke(b, 2.8f, 7.5f, 17.2f, 14.2f, 1.6f);
      icon_shorthand::line(b, 0.3f, {{6, 7.5f}, {6, 3}, {14, 3}, {14, 7.5f}});
      icon_rect_stroke(b, 6, 11.5f, 14, 17, 0.8f);
      icon_dot(b, {14.6f, 9.7f}, 0.8f);
      return true;
    case 207:
      cloud(b, 11);
      // With the baseline at 11 both outer arcs end at y 14.2, and this bar closes the cloud
      // between them.
      icon_shorthand::bar(b, {5.8f, 14.2f}, {14.5f, 14.2f});
      return true;
    case 208:
    case 209:
      cloud(b, 11);
      // The base has a gap from 7.6 to 12.4, where the arrow's shaft passes through.
      icon_shorthand::bar(b, {5.8f, 14.2f}, {7.6f, 14.2f});
      icon_shorthand::bar(b, {12.4f, 14.2f}, {14.5f, 14.2f});
      icon_shorthand::bar(b, {10, 10.5f}, {10, 17.2f});
      // Shaft and cloud are shared, so the head alone shows the direction: its tip is on the upper
      // end, 10.5, for id 208 and on the lower end, 17.2, for id 209.
      if (id == 208)
        icon_shorthand::line(b, 0.38f, {{7.8f, 12.7f}, {10, 10.5f}, {12.2f, 12.7f}});
      else
        icon_shorthand::line(b, 0.38f, {{7.8f, 15}, {10, 17.2f}, {12.2f, 15}});
      return true;
    case 210:
      // The last three points are the first three turned half around the centre, such as (4.5,
      // 11.2) and (15.5, 8.8). Edit them in pairs to keep the bolt even.
      icon_polygon_outline(b, {{11.5f, 2.8f}, {4.5f, 11.2f}, {9.6f, 11.2f}, {8.5f, 17.2f}, {15.5f, 8.8f}, {10.4f, 8.8f}}, 0.45f);
      return true;
    case 211:
      // The sweep covers 1.64 pi through the bottom and leaves 0.36 pi, about 65 degrees, open
      // around the top, where the upright bar stands.
      icon_arc(b, 18, {10, 10.8f}, 6, -0.32f * icon_shorthand::kPi, 1.32f * icon_shorthand::kPi);
      icon_shorthand::bar(b, {10, 3}, {10, 10});
      return true;
    case 212:
      icon_rect_stroke(b, 2.5f, 6, 15.5f, 14, 1.8f);
      icon_rect_fill(b, 15.8f, 8.5f, 17.5f, 11.5f, 0.6f);
      icon_rect_fill(b, 4.5f, 8, 10, 12, 0.6f);
      return true;
    default: return false;
  }
}

// ---- people and marks ----

bool icon_set_people(IconId id, IconBox& b) {
  switch (id) {
    case 213: bell(b); return true;
    case 214:
      bell(b);
      icon_shorthand::bar(b, {3.5f, 3.5f}, {16.5f, 16.5f});
      return true;
    case 215:
      icon_polygon_outline(b, {{3, 3}, {10.2f, 3}, {17, 9.8f}, {9.8f, 17}, {3, 10.2f}}, 0.9f);
      icon_dot(b, {6.8f, 6.8f}, 1.2f);
      return true;
    case 216:
      icon_shorthand::bar(b, {7.8f, 3.2f}, {6.6f, 16.8f});
      icon_shorthand::bar(b, {13.4f, 3.2f}, {12.2f, 16.8f});
      icon_shorthand::bar(b, {3.5f, 7.4f}, {16.6f, 7.4f});
      icon_shorthand::bar(b, {3.4f, 12.6f}, {16.5f, 12.6f});
      return true;
    case 217:
      // The large star is centred low on the left and the small one high on the right, so they
      // fill opposite corners without touching.
      sparkle(b, {8.5f, 11.5f}, 6);
      sparkle(b, {15, 5}, 2.8f);
      return true;
    case 218: {
      std::vector<Vec2> star;
      // Ten points alternate between radius 7.4 and 3.1, starting straight up. The centre is at
      // 10.6 because the top point reaches 3.2 while the lowest ones only reach about 16.6; that
      // puts the star's middle close to 10.
      for (int i = 0; i < 10; ++i)
        star.push_back(polar({10, 10.6f}, i % 2 ? 3.1f : 7.4f,
                             -icon_shorthand::kPi / 2 + icon_shorthand::kPi * static_cast<float>(i) / 5));
      icon_polygon_outline(b, star, 0.6f);
      return true;
    }
    case 219: {
      std::vector<Vec2> heart;
      // Twenty-eight steps of a closed heart curve. The loop stops before t = 2 pi, which would
      // repeat the first point.
      for (int i = 0; i < 28; ++i) {
        const float t = 2 * icon_shorthand::kPi * static_cast<float>(i) / 28;
        const float s = std::sin(t);
        // The factor 0.44 scales the curve, so the width is 10 ± 0.44 * 16 = 10 ± 7.04. The height
        // is subtracted because y grows downwards: t = 0 gives the notch at 9.4 - 2.2 = 7.2, and t
        // = pi the point at 9.4 + 7.48 = 16.88.
        heart.push_back({10 + 0.44f * 16 * s * s * s,
                         9.4f - 0.44f * (13 * std::cos(t) - 5 * std::cos(2 * t) - 2 * std::cos(3 * t) - std::cos(4 * t))});
      }
      icon_polygon_outline(b, heart, 0);
      return true;
    }
    case 220: person(b, 10); return true;
    case 221:
      icon_circle(b, {7.5f, 7}, 2.8f);
      icon_ellipse_arc(b, 12, {7.5f, 17}, 5, 5, icon_shorthand::kPi, 2 * icon_shorthand::kPi);
      icon_circle(b, {14, 6.2f}, 2.3f);
      // The rear figure's shoulder starts at 1.35 pi instead of pi, leaving out the part that the
      // front figure would cover.
      icon_ellipse_arc(b, 10, {14.6f, 15.2f}, 3.6f, 4.2f, 1.35f * icon_shorthand::kPi, 2 * icon_shorthand::kPi);
      return true;
    case 222:
      // The figure is moved left to 8.5, so its shoulders end at 14.3, and the plus fits beside
      // the head around (15.4, 8.5).
      person(b, 8.5f);
      icon_shorthand::bar(b, {15.4f, 6.3f}, {15.4f, 10.7f});
      icon_shorthand::bar(b, {13.2f, 8.5f}, {17.6f, 8.5f});
      return true;
    case 223:
      icon_rect_stroke(b, 2.5f, 4.5f, 17.5f, 15.5f, 2);
      icon_shorthand::line(b, 0.38f, {{3, 5.5f}, {10, 11}, {17, 5.5f}});
      return true;
    case 224:
      icon_polygon_outline(b, {{17.2f, 2.8f}, {2.8f, 9}, {8.6f, 11.4f}, {11, 17.2f}}, 0.45f);
      // The fold joins the notch and the nose, both corners of the outline, so the two have to be
      // moved in both places.
      icon_shorthand::line(b, 0.38f, {{8.6f, 11.4f}, {17.2f, 2.8f}});
      return true;
    case 225:
      icon_polygon_outline(b, {{3, 4}, {17, 4}, {17, 13.5f}, {9.5f, 13.5f}, {5.5f, 17}, {5.8f, 13.5f}, {3, 13.5f}}, 1.4f);
      return true;
    case 226:
      icon_shorthand::bar(b, {4.5f, 2.8f}, {4.5f, 17.2f});
      icon_polygon_outline(b, {{4.6f, 3.5f}, {15.8f, 3.5f}, {13.2f, 7.5f}, {15.8f, 11.5f}, {4.6f, 11.5f}}, 0.45f);
      return true;
    case 227:
      icon_circle(b, {10, 7.5f}, 4.8f);
      icon_circle(b, {10, 7.5f}, 2);
      icon_shorthand::line(b, 0.3f, {{7.2f, 11.4f}, {6, 17.2f}, {8.2f, 16}, {9.2f, 12.4f}});
      icon_shorthand::line(b, 0.3f, {{12.8f, 11.4f}, {14, 17.2f}, {11.8f, 16}, {10.8f, 12.4f}});
      return true;
    case 228:
      // The outer flame is four curves, each starting at the previous one's end, and the last
      // returns to (10, 17.2) to close it. The two curves after them form the inner flame in the
      // same way, up to (10, 11.2) and back to (10, 15.6).
      icon_bezier(b, 10, {10, 17.2f}, {6, 17.2f}, {3.8f, 13.4f}, {5.6f, 10});
      icon_bezier(b, 10, {5.6f, 10}, {6.6f, 8.2f}, {8.2f, 7.6f}, {8.6f, 3});
      icon_bezier(b, 10, {8.6f, 3}, {12.6f, 5.6f}, {16.2f, 9.8f}, {15.6f, 13});
      icon_bezier(b, 10, {15.6f, 13}, {15.2f, 15.6f}, {13, 17.2f}, {10, 17.2f});
      icon_bezier(b, 8, {10, 15.6f}, {8.2f, 15.6f}, {8, 13}, {10, 11.2f});
      icon_bezier(b, 8, {10, 11.2f}, {12, 13}, {11.8f, 15.6f}, {10, 15.6f});
      return true;
    case 229: {
      // The glass covers three quarters of a circle over the top and is open at the bottom, where
      // the neck joins.
      icon_arc(b, 16, {10, 8}, 5.2f, 0.75f * icon_shorthand::kPi, 2.25f * icon_shorthand::kPi);
      // The arc's two ends, about (6.32, 11.68) and (13.68, 11.68). They repeat its centre, radius
      // and angles, so the neck lines stay attached only if all three places agree.
      const Vec2 left = polar({10, 8}, 5.2f, 0.75f * icon_shorthand::kPi),
                 right = polar({10, 8}, 5.2f, 2.25f * icon_shorthand::kPi);
      icon_shorthand::line(b, 0.3f, {left, {7.6f, 14}});
      icon_shorthand::line(b, 0.3f, {right, {12.4f, 14}});
      icon_shorthand::bar(b, {7.6f, 14}, {12.4f, 14});
      icon_shorthand::bar(b, {8.2f, 16.4f}, {11.8f, 16.4f});
      return true;
    }
    default: return false;
  }
}

}  // namespace velt_kit
