// Icon sets 1-5: navigation, layout and view, files, editing, audio and transport.
// One function per set in id order (0-130), each a switch over its ids ascending.
//
// Sections:
//   navigation
//   layout and view
//   files
//   editing
//   audio and transport
#include <array>
#include <cmath>
#include <numbers>

#include "icons_sets.hpp"
#include "icons_shorthand.hpp"

namespace velt_kit {

// ---- navigation ----

bool icon_set_navigation(IconId id, IconBox& b) {
  // Points sit on a grid whose middle is 10 on both axes, with y growing downwards: id 4 puts its
  // tip at y 7.2, above its ends at 12.2. A matched id draws all its strokes and returns true at
  // once, so no case runs into the next.
  switch (id) {
    case 0:
      // At x 5 the roof line is at about 9.2 - 2 * 6.2 / 7 = 7.43, so walls that start at y 8
      // begin just under it instead of poking through.
      icon_shorthand::line(b, 0.38f, {{3, 9.2f}, {10, 3}, {17, 9.2f}});
      // One stroke goes down the left wall, around the doorway and up the right wall. The floor
      // stays open from x 8.6 to 11.4, which is centred on 10.
      icon_shorthand::line(
          b, 0.38f, {{5, 8}, {5, 16.8f}, {8.6f, 16.8f}, {8.6f, 12}, {11.4f, 12}, {11.4f, 16.8f}, {15, 16.8f}, {15, 8}});
      return true;
    case 1:
      // The handle starts 3.7 units right of and below the centre, a distance of about 5.23, so it
      // meets the ring of radius 5.1. Moving or resizing the ring means moving the handle too; ids
      // 44 and 45 repeat the same numbers.
      icon_circle(b, {8.6f, 8.6f}, 5.1f);
      icon_shorthand::bar(b, {12.3f, 12.3f}, {17, 17});
      return true;
    // Ids 2 and 3 mirror each other about x 10 (12.5 becomes 7.5), and ids 4 and 5 about y 10 (7.2
    // becomes 12.8). Change them in pairs to keep them matched.
    case 2: icon_shorthand::line(b, 0.38f, {{12.5f, 5}, {7.5f, 10}, {12.5f, 15}}); return true;
    case 3: icon_shorthand::line(b, 0.38f, {{7.5f, 5}, {12.5f, 10}, {7.5f, 15}}); return true;
    case 4: icon_shorthand::line(b, 0.38f, {{5, 12.2f}, {10, 7.2f}, {15, 12.2f}}); return true;
    case 5: icon_shorthand::line(b, 0.38f, {{5, 7.8f}, {10, 12.8f}, {15, 7.8f}}); return true;
    case 6:
      // The second chevron is the first moved 5 units right, so its tip at (10, 10) lies level
      // with the first one's ends at x 10. Id 7 is the same pair mirrored with 20 - x.
      icon_shorthand::line(b, 0.38f, {{10, 5}, {5, 10}, {10, 15}});
      icon_shorthand::line(b, 0.38f, {{15, 5}, {10, 10}, {15, 15}});
      return true;
    case 7:
      icon_shorthand::line(b, 0.38f, {{5, 5}, {10, 10}, {5, 15}});
      icon_shorthand::line(b, 0.38f, {{10, 5}, {15, 10}, {10, 15}});
      return true;
    case 8:
      icon_shorthand::line(b, 0.38f, {{6, 7.5f}, {10, 3.5f}, {14, 7.5f}});
      icon_shorthand::line(b, 0.38f, {{6, 12.5f}, {10, 16.5f}, {14, 12.5f}});
      return true;
    case 9:
      // In ids 9 to 12 the shaft ends on the exact point used as the tip of the head, here (4,
      // 10). Move both together, or the arrow comes apart.
      icon_shorthand::bar(b, {16, 10}, {4, 10});
      icon_shorthand::line(b, 0.38f, {{9, 5}, {4, 10}, {9, 15}});
      return true;
    case 10:
      icon_shorthand::bar(b, {4, 10}, {16, 10});
      icon_shorthand::line(b, 0.38f, {{11, 5}, {16, 10}, {11, 15}});
      return true;
    case 11:
      icon_shorthand::bar(b, {10, 16}, {10, 4});
      icon_shorthand::line(b, 0.38f, {{5, 9}, {10, 4}, {15, 9}});
      return true;
    case 12:
      icon_shorthand::bar(b, {10, 4}, {10, 16});
      icon_shorthand::line(b, 0.38f, {{5, 11}, {10, 16}, {15, 11}});
      return true;
    case 13:
      // The head's corner is the shaft's end, (15, 5), and its two arms run 7.5 units along the
      // axes, so the head stays square to a diagonal shaft. Id 14 is the same figure turned by
      // half.
      icon_shorthand::bar(b, {5, 15}, {15, 5});
      icon_shorthand::line(b, 0.38f, {{7.5f, 5}, {15, 5}, {15, 12.5f}});
      return true;
    case 14:
      icon_shorthand::bar(b, {15, 5}, {5, 15});
      icon_shorthand::line(b, 0.38f, {{5, 7.5f}, {5, 15}, {12.5f, 15}});
      return true;
    case 15:
      icon_shorthand::line(b, 0.38f, {{5, 4}, {5, 13}, {15, 13}});
      icon_shorthand::line(b, 0.38f, {{11.5f, 9.5f}, {15, 13}, {11.5f, 16.5f}});
      return true;
    case 16:
      // Each point is id 15's point turned half around the centre, (20 - x, 20 - y): the start (5,
      // 4) becomes (15, 16) and the tip (15, 13) becomes (5, 7).
      icon_shorthand::line(b, 0.38f, {{15, 16}, {15, 7}, {5, 7}});
      icon_shorthand::line(b, 0.38f, {{8.5f, 3.5f}, {5, 7}, {8.5f, 10.5f}});
      return true;
    case 17:
      // The box is left open at its upper right, stopping at (9, 4.5) and (15.5, 11), because the
      // arrow leaves through that corner to its tip at (16, 4).
      icon_shorthand::line(b, 0.45f, {{9, 4.5f}, {4.5f, 4.5f}, {4.5f, 15.5f}, {15.5f, 15.5f}, {15.5f, 11}});
      icon_shorthand::bar(b, {9.5f, 10.5f}, {16, 4});
      icon_shorthand::line(b, 0.38f, {{11, 4}, {16, 4}, {16, 9}});
      return true;
    case 18:
      // The values in such a braced list must all have one type, since the loop deduces the list's
      // type from them. Mixing 5 with 7.5f would not compile, hence 5.0f.
      for (const float x : {5.0f, 10.0f, 15.0f}) icon_dot(b, {x, 10}, 1.25f);
      return true;
    case 19:
      for (const float y : {5.0f, 10.0f, 15.0f}) icon_dot(b, {10, y}, 1.25f);
      return true;
    case 20:
      // Both bars run from 3 to 17, and each of the four heads has its tip on a bar end, so a
      // change of length has to be made in the heads as well.
      icon_shorthand::bar(b, {10, 3}, {10, 17});
      icon_shorthand::bar(b, {3, 10}, {17, 10});
      icon_shorthand::line(b, 0.3f, {{8, 5}, {10, 3}, {12, 5}});
      icon_shorthand::line(b, 0.3f, {{8, 15}, {10, 17}, {12, 15}});
      icon_shorthand::line(b, 0.3f, {{5, 8}, {3, 10}, {5, 12}});
      icon_shorthand::line(b, 0.3f, {{15, 8}, {17, 10}, {15, 12}});
      return true;
    case 21:
      // Two columns by three rows give six dots. Id 22 swaps the two lists and so lays the same
      // grid on its side.
      for (const float x : {7.5f, 12.5f})
        for (const float y : {5.0f, 10.0f, 15.0f}) icon_dot(b, {x, y}, 1.2f);
      return true;
    case 22:
      for (const float y : {7.5f, 12.5f})
        for (const float x : {5.0f, 10.0f, 15.0f}) icon_dot(b, {x, y}, 1.2f);
      return true;
    case 23:
      // The two arrows are half turns of each other and leave the middle free between 8.5 and
      // 11.5, so they read as moving apart.
      icon_shorthand::bar(b, {11.5f, 8.5f}, {16, 4});
      icon_shorthand::line(b, 0.38f, {{11.5f, 4}, {16, 4}, {16, 8.5f}});
      icon_shorthand::bar(b, {8.5f, 11.5f}, {4, 16});
      icon_shorthand::line(b, 0.38f, {{4, 11.5f}, {4, 16}, {8.5f, 16}});
      return true;
    case 24:
      // These shafts cover the same segments as in id 23, but the heads sit on the inner ends,
      // (11.5, 8.5) and (8.5, 11.5), which reverses the direction shown.
      icon_shorthand::bar(b, {16, 4}, {11.5f, 8.5f});
      icon_shorthand::line(b, 0.38f, {{11.5f, 4.5f}, {11.5f, 8.5f}, {15.5f, 8.5f}});
      icon_shorthand::bar(b, {4, 16}, {8.5f, 11.5f});
      icon_shorthand::line(b, 0.38f, {{4.5f, 11.5f}, {8.5f, 11.5f}, {8.5f, 15.5f}});
      return true;
    case 25:
      // Four corner brackets with arms of 4 units on a square from 4 to 16. That leaves a 4-unit
      // gap, 8 to 12, in the middle of each side.
      icon_shorthand::line(b, 0.38f, {{4, 8}, {4, 4}, {8, 4}});
      icon_shorthand::line(b, 0.38f, {{12, 4}, {16, 4}, {16, 8}});
      icon_shorthand::line(b, 0.38f, {{16, 12}, {16, 16}, {12, 16}});
      icon_shorthand::line(b, 0.38f, {{8, 16}, {4, 16}, {4, 12}});
      return true;
    case 26:
      // Both squares are 9 units wide and overlap from 7.5 to 12.5. They are stroked, not filled,
      // so the edges of both remain visible in the overlap.
      icon_rect_stroke(b, 3.5f, 3.5f, 12.5f, 12.5f, 2);
      icon_rect_stroke(b, 7.5f, 7.5f, 16.5f, 16.5f, 2);
      return true;
    case 27:
      // The bracket is open on the left, where the arrow comes in, and the tip at x 12 stops short
      // of the closed side at 16. Id 28 opens the bracket to the right and lets the arrow run out
      // to 16.5.
      icon_shorthand::line(b, 0.45f, {{11, 3.5f}, {16, 3.5f}, {16, 16.5f}, {11, 16.5f}});
      icon_shorthand::bar(b, {3.5f, 10}, {12, 10});
      icon_shorthand::line(b, 0.38f, {{8.5f, 6.5f}, {12, 10}, {8.5f, 13.5f}});
      return true;
    case 28:
      icon_shorthand::line(b, 0.45f, {{9, 3.5f}, {4, 3.5f}, {4, 16.5f}, {9, 16.5f}});
      icon_shorthand::bar(b, {8, 10}, {16.5f, 10});
      icon_shorthand::line(b, 0.38f, {{13, 6.5f}, {16.5f, 10}, {13, 13.5f}});
      return true;
    case 29:
      icon_circle(b, {10, 10}, 7.2f);
      // The needle is a rhombus around (10, 10): its long points are about 3.96 from the centre
      // and its short ones about 1.70, so it stays clear of the ring at 7.2.
      icon_polygon_fill(b, {{12.8f, 7.2f}, {11.2f, 11.2f}, {7.2f, 12.8f}, {8.8f, 8.8f}}, 0.3f);
      return true;
    // An id outside 0-29 lands here before anything was drawn, so false also means that this
    // function left the box untouched.
    default: return false;
  }
}

// ---- layout and view ----

bool icon_set_layout(IconId id, IconBox& b) {
  switch (id) {
    case 30:
      // Each tile is 5.3 units wide, so the columns run 3.5 to 8.8 and 11.2 to 16.5. The margins
      // are equal, and the gap between tiles is 2.4.
      for (const float x : {3.5f, 11.2f})
        for (const float y : {3.5f, 11.2f}) icon_rect_stroke(b, x, y, x + 5.3f, y + 5.3f, 1.5f);
      return true;
    case 31:
      icon_shorthand::frame(b);
      // The dividers in ids 31 to 38 are written out as 4.5 to 15.5 vertically and 3.5 to 16.5
      // horizontally. They have to agree with the outline that frame draws, so check all of them
      // when that outline changes.
      icon_shorthand::bar(b, {8, 4.5f}, {8, 15.5f});
      return true;
    case 32:
      icon_shorthand::frame(b);
      icon_shorthand::bar(b, {12, 4.5f}, {12, 15.5f});
      return true;
    case 33:
      icon_shorthand::frame(b);
      icon_shorthand::bar(b, {3.5f, 8}, {16.5f, 8});
      return true;
    case 34:
      icon_shorthand::frame(b);
      icon_shorthand::bar(b, {3.5f, 12}, {16.5f, 12});
      return true;
    case 35:
      icon_shorthand::frame(b);
      icon_shorthand::bar(b, {10, 4.5f}, {10, 15.5f});
      // The small heads point away from the divider, with tips at 6 and 14, each 4 units from it.
      // Id 36 is the same drawing with x and y swapped.
      icon_shorthand::line(b, 0.3f, {{7.5f, 8.5f}, {6, 10}, {7.5f, 11.5f}});
      icon_shorthand::line(b, 0.3f, {{12.5f, 8.5f}, {14, 10}, {12.5f, 11.5f}});
      return true;
    case 36:
      icon_shorthand::frame(b);
      icon_shorthand::bar(b, {3.5f, 10}, {16.5f, 10});
      icon_shorthand::line(b, 0.3f, {{8.5f, 7.5f}, {10, 6}, {11.5f, 7.5f}});
      icon_shorthand::line(b, 0.3f, {{8.5f, 12.5f}, {10, 14}, {11.5f, 12.5f}});
      return true;
    case 37:
      icon_shorthand::frame(b);
      icon_shorthand::bar(b, {7.7f, 4.5f}, {7.7f, 15.5f});
      icon_shorthand::bar(b, {12.3f, 4.5f}, {12.3f, 15.5f});
      return true;
    case 38:
      icon_shorthand::frame(b);
      icon_shorthand::bar(b, {3.5f, 8}, {16.5f, 8});
      icon_shorthand::bar(b, {3.5f, 12}, {16.5f, 12});
      return true;
    case 39:
      for (const float y : {5.5f, 10.0f, 14.5f}) {
        icon_dot(b, {4.5f, y}, 1.1f);
        icon_shorthand::bar(b, {8, y}, {16, y});
      }
      return true;
    case 40:
      // The heading bar starts at x 3.5, while the rows below start with a dot at 7 and a bar at
      // 9.5; that indent alone makes them look like children.
      icon_shorthand::bar(b, {3.5f, 5}, {14, 5});
      for (const float y : {10.0f, 15.0f}) {
        icon_dot(b, {7, y}, 1.0f);
        icon_shorthand::bar(b, {9.5f, y}, {16.5f, y});
      }
      return true;
    case 41:
      // Three columns of width 3.8 with gaps of 1.3 fill 3 to 17 exactly: 3 * 3.8 + 2 * 1.3 = 14.
      // They share the top edge and differ in their lower edges.
      icon_rect_stroke(b, 3, 3.5f, 6.8f, 16.5f, 1.5f);
      icon_rect_stroke(b, 8.1f, 3.5f, 11.9f, 12.5f, 1.5f);
      icon_rect_stroke(b, 13.2f, 3.5f, 17, 9.5f, 1.5f);
      return true;
    case 42:
      icon_shorthand::frame(b);
      icon_shorthand::bar(b, {3.5f, 8.2f}, {16.5f, 8.2f});
      icon_shorthand::bar(b, {3.5f, 12.1f}, {16.5f, 12.1f});
      icon_shorthand::bar(b, {8, 4.5f}, {8, 15.5f});
      return true;
    case 43:
      icon_polygon_outline(b, {{10, 3.5f}, {17, 7.2f}, {10, 10.9f}, {3, 7.2f}}, 0.45f);
      // This is the lower half of the rhombus moved down by 3.6, so (10, 10.9) becomes (10, 14.5).
      // Only the front edges are drawn, since the sheet above covers the rest.
      icon_shorthand::line(b, 0.38f, {{3, 10.8f}, {10, 14.5f}, {17, 10.8f}});
      return true;
    case 44:
    case 45:
      icon_circle(b, {8.6f, 8.6f}, 5.1f);
      icon_shorthand::bar(b, {12.3f, 12.3f}, {17, 17});
      // Both ids share the lens and the level bar; only id 44 adds the upright one. The bars are
      // 4.4 long and cross at the lens centre (8.6, 8.6).
      icon_shorthand::bar(b, {6.4f, 8.6f}, {10.8f, 8.6f});
      if (id == 44) icon_shorthand::bar(b, {8.6f, 6.4f}, {8.6f, 10.8f});
      return true;
    case 46:
      icon_circle(b, {10, 10}, 5.5f);
      // The ring spans 4.5 to 15.5, so each tick starts 2 units outside it and ends 1.5 units
      // inside, crossing the line instead of just touching it.
      icon_shorthand::bar(b, {10, 2.5f}, {10, 6});
      icon_shorthand::bar(b, {10, 14}, {10, 17.5f});
      icon_shorthand::bar(b, {2.5f, 10}, {6, 10});
      icon_shorthand::bar(b, {14, 10}, {17.5f, 10});
      icon_dot(b, {10, 10}, 1.0f);
      return true;
    case 47:
    case 48:
      icon_polygon_outline(b, {{7, 3.5f}, {13, 3.5f}, {12, 8.5f}, {15, 12}, {5, 12}, {8, 8.5f}}, 0.45f);
      icon_shorthand::bar(b, {10, 12}, {10, 17});
      // The slash comes last, so that it is painted after the shape it strikes out. The same
      // diagonal from 3.5 to 16.5 serves ids 120, 136, 168 and 214, so the crossed-out icons
      // match.
      if (id == 48) icon_shorthand::bar(b, {3.5f, 3.5f}, {16.5f, 16.5f});
      return true;
    case 49:
      icon_rect_stroke(b, 2.5f, 3.5f, 17.5f, 16.5f, 2);
      icon_shorthand::bar(b, {3, 7.5f}, {17, 7.5f});
      // The dots lie at y 5.5, halfway between the top edge at 3.5 and the divider at 7.5.
      for (const float x : {5.2f, 7.2f, 9.2f}) icon_dot(b, {x, 5.5f}, 0.7f);
      return true;
    default: return false;
  }
}

// ---- files ----

bool icon_set_files(IconId id, IconBox& b) {
  switch (id) {
    case 50: icon_shorthand::folder(b); return true;
    case 51:
      // The rear part is an open line that stops at y 9.2, just above the front panel's top edge
      // at 9.4, so no rear edge shows through the unfilled panel.
      icon_shorthand::line(b, 0.45f, {{2.8f, 15.2f}, {2.8f, 5}, {7.6f, 5}, {9.2f, 6.8f}, {15.4f, 6.8f}, {15.4f, 9.2f}});
      icon_polygon_outline(b, {{2.8f, 15.6f}, {5.4f, 9.4f}, {17.3f, 9.4f}, {14.8f, 15.6f}}, 0.6f);
      return true;
    case 52:
      icon_shorthand::folder(b);
      icon_shorthand::bar(b, {10, 9.2f}, {10, 13.6f});
      icon_shorthand::bar(b, {7.8f, 11.4f}, {12.2f, 11.4f});
      return true;
    case 53: icon_shorthand::page(b); return true;
    case 54:
      icon_shorthand::page(b);
      // Marks on the page are centred on x 10.2 instead of 10: this bar runs 7.6 to 12.8, and the
      // brackets of id 56 reach from 7 to 13.4. Keep to that axis when adding another page icon.
      icon_shorthand::bar(b, {7.6f, 10}, {12.8f, 10});
      icon_shorthand::bar(b, {7.6f, 13.2f}, {12.8f, 13.2f});
      return true;
    case 55:
      icon_shorthand::page(b);
      icon_shorthand::bar(b, {10.2f, 9.4f}, {10.2f, 14.4f});
      icon_shorthand::bar(b, {7.7f, 11.9f}, {12.7f, 11.9f});
      return true;
    case 56:
      icon_shorthand::page(b);
      icon_shorthand::line(b, 0.3f, {{8.8f, 9.6f}, {7, 11.6f}, {8.8f, 13.6f}});
      icon_shorthand::line(b, 0.3f, {{11.6f, 9.6f}, {13.4f, 11.6f}, {11.6f, 13.6f}});
      return true;
    case 57:
      icon_shorthand::page(b);
      // The dot reaches x 8.9 + 1.4 = 10.3, so the stem at 10.2 touches its right side.
      icon_dot(b, {8.9f, 14}, 1.4f);
      icon_shorthand::bar(b, {10.2f, 14}, {10.2f, 8.8f});
      icon_shorthand::bar(b, {10.2f, 8.8f}, {12.8f, 10});
      return true;
    case 58:
      icon_shorthand::page(b);
      icon_polygon_fill(b, {{7, 15}, {9.6f, 11.4f}, {11.2f, 13.2f}, {12.2f, 12.2f}, {13.6f, 15}}, 0.3f);
      icon_dot(b, {8.6f, 9.6f}, 1.0f);
      return true;
    case 59:
      icon_shorthand::page(b);
      // Four short bars step down by 1.8 and lie in turn left and right of x 9.6, like the teeth
      // of a zip; the small box hangs below the last one.
      icon_shorthand::bar(b, {8.4f, 4.6f}, {9.6f, 4.6f});
      icon_shorthand::bar(b, {9.6f, 6.4f}, {10.8f, 6.4f});
      icon_shorthand::bar(b, {8.4f, 8.2f}, {9.6f, 8.2f});
      icon_shorthand::bar(b, {9.6f, 10}, {10.8f, 10});
      icon_rect_stroke(b, 8.6f, 11.4f, 11.2f, 14.8f, 0.8f);
      return true;
    case 60:
      icon_shorthand::page(b);
      icon_shorthand::line(b, 0.38f, {{7.4f, 11.8f}, {9.4f, 13.8f}, {13, 10}});
      return true;
    case 61:
      icon_shorthand::bar(b, {10, 3}, {10, 11.5f});
      icon_shorthand::line(b, 0.38f, {{6.5f, 8.2f}, {10, 11.7f}, {13.5f, 8.2f}});
      icon_shorthand::tray(b);
      return true;
    case 62:
      icon_shorthand::bar(b, {10, 12}, {10, 3.5f});
      icon_shorthand::line(b, 0.38f, {{6.5f, 7}, {10, 3.5f}, {13.5f, 7}});
      icon_shorthand::tray(b);
      return true;
    case 63:
      // The outline lists the cut corner as two points, (13.2, 3) and (16.5, 6.3). Id 64 uses the
      // same page moved left by 4.5, which makes room for an arrow that leaves it on the right.
      icon_polygon_outline(b, {{8, 3}, {13.2f, 3}, {16.5f, 6.3f}, {16.5f, 17}, {8, 17}}, 0.9f);
      icon_shorthand::bar(b, {3, 10.5f}, {11.5f, 10.5f});
      icon_shorthand::line(b, 0.38f, {{8.5f, 7.5f}, {11.5f, 10.5f}, {8.5f, 13.5f}});
      return true;
    case 64:
      icon_polygon_outline(b, {{3.5f, 3}, {8.7f, 3}, {12, 6.3f}, {12, 17}, {3.5f, 17}}, 0.9f);
      icon_shorthand::bar(b, {7, 10.5f}, {16.5f, 10.5f});
      icon_shorthand::line(b, 0.38f, {{13.5f, 7.5f}, {16.5f, 10.5f}, {13.5f, 13.5f}});
      return true;
    case 65:
      icon_polygon_outline(b, {{3.5f, 3.5f}, {13.8f, 3.5f}, {16.5f, 6.2f}, {16.5f, 16.5f}, {3.5f, 16.5f}}, 0.9f);
      icon_rect_stroke(b, 6.5f, 3.8f, 12.5f, 7.6f, 0.6f);
      icon_rect_stroke(b, 6, 11, 14, 16.2f, 1);
      return true;
    case 66:
      icon_rect_stroke(b, 3, 3.5f, 17, 7.3f, 1.2f);
      // The body is open at the top. Both its ends lie at y 7.3, the lower edge of the lid, and
      // that edge closes the shape.
      icon_shorthand::line(b, 0.45f, {{4.2f, 7.3f}, {4.2f, 16.5f}, {15.8f, 16.5f}, {15.8f, 7.3f}});
      icon_shorthand::bar(b, {8, 10.4f}, {12, 10.4f});
      return true;
    case 67:
      icon_polygon_outline(b, {{3, 10.5f}, {5.5f, 4}, {14.5f, 4}, {17, 10.5f}, {17, 16}, {3, 16}}, 0.9f);
      icon_shorthand::line(b, 0.3f, {{3.2f, 10.5f}, {7, 10.5f}, {8, 12.6f}, {12, 12.6f}, {13, 10.5f}, {16.8f, 10.5f}});
      return true;
    case 68:
    case 69:
      icon_rect_stroke(b, 4.5f, 4.5f, 15.5f, 17.2f, 2);
      icon_rect_stroke(b, 7.5f, 2.8f, 12.5f, 6, 1);
      if (id == 69) icon_shorthand::line(b, 0.38f, {{7.2f, 11.6f}, {9.2f, 13.6f}, {12.8f, 9.8f}});
      return true;
    case 70:
      // The clip is one continuous wire made of bars and half circles. Each bar's x is an arc's
      // centre plus or minus its radius: 10 + 3.3 = 13.3, 10 - 3.3 = 6.7 = 9.1 - 2.4, 9.1 + 2.4 =
      // 11.5 = 10.3 + 1.2. Change one radius and the next piece no longer meets it.
      icon_shorthand::bar(b, {13.3f, 7}, {13.3f, 13.6f});
      icon_arc(b, 12, {10, 13.6f}, 3.3f, 0, icon_shorthand::kPi);
      icon_shorthand::bar(b, {6.7f, 13.6f}, {6.7f, 5.6f});
      icon_arc(b, 10, {9.1f, 5.6f}, 2.4f, icon_shorthand::kPi, 2 * icon_shorthand::kPi);
      icon_shorthand::bar(b, {11.5f, 5.6f}, {11.5f, 13});
      icon_arc(b, 8, {10.3f, 13}, 1.2f, 0, icon_shorthand::kPi);
      icon_shorthand::bar(b, {9.1f, 13}, {9.1f, 7.5f});
      return true;
    case 71:
    case 72:
      // The left arc sweeps from the bottom over the left side to the top, ending at y 10 ± 3.2,
      // where the bars take over. The right arc starts at minus a quarter turn so that its sweep
      // passes through angle 0, the right side.
      icon_arc(b, 10, {6, 10}, 3.2f, icon_shorthand::kPi / 2, 3 * icon_shorthand::kPi / 2);
      icon_shorthand::bar(b, {6, 6.8f}, {9, 6.8f});
      icon_shorthand::bar(b, {6, 13.2f}, {9, 13.2f});
      icon_arc(b, 10, {14, 10}, 3.2f, -icon_shorthand::kPi / 2, icon_shorthand::kPi / 2);
      icon_shorthand::bar(b, {11, 6.8f}, {14, 6.8f});
      icon_shorthand::bar(b, {11, 13.2f}, {14, 13.2f});
      // The halves are the same in both ids and leave a gap from x 9 to 11. Id 71 bridges it with
      // a bar, while id 72 marks the break with a tick above and below.
      if (id == 71) {
        icon_shorthand::bar(b, {7, 10}, {13, 10});
      } else {
        icon_shorthand::bar(b, {10, 2.8f}, {10, 4.6f});
        icon_shorthand::bar(b, {10, 15.4f}, {10, 17.2f});
      }
      return true;
    case 73:
      icon_polygon_outline(b, {{5.5f, 3}, {14.5f, 3}, {14.5f, 17}, {10, 13.6f}, {5.5f, 17}}, 0.9f);
      return true;
    default: return false;
  }
}

// ---- editing ----

bool icon_set_editing(IconId id, IconBox& b) {
  switch (id) {
    case 74:
      icon_shorthand::bar(b, {10, 4}, {10, 16});
      icon_shorthand::bar(b, {4, 10}, {16, 10});
      return true;
    case 75: icon_shorthand::bar(b, {4, 10}, {16, 10}); return true;
    case 76:
      icon_shorthand::bar(b, {5, 5}, {15, 15});
      icon_shorthand::bar(b, {15, 5}, {5, 15});
      return true;
    case 77:
    case 78: {
      // Ids 77 and 78 share one drawing. The sign selects whether x is used as written or
      // mirrored.
      const float m = id == 78 ? -1.0f : 1.0f;
      // Mirrors about x 10, so 12.2 becomes 7.8 and 4 becomes 16. Heights are the same in both ids
      // and do not pass through here.
      auto x = [m](float v) { return m > 0 ? v : 20.0f - v; };
      icon_shorthand::line(b, 0.38f, {{x(4), 7.8f}, {x(12.2f), 7.8f}});
      // Angles cannot go through x(), so the sweep is chosen by hand. Id 77 runs from the top
      // through angle 0 and bulges right; id 78 runs from three quarters of a turn down to one
      // quarter and bulges left. Both start at y 7.8 and end at 15.8, where the straight pieces
      // join.
      icon_arc(b, 12, {x(12.2f), 11.8f}, 4.0f, m > 0 ? -icon_shorthand::kPi / 2 : 3 * icon_shorthand::kPi / 2,
               m > 0 ? icon_shorthand::kPi / 2 : icon_shorthand::kPi / 2);
      icon_shorthand::bar(b, {x(12.2f), 15.8f}, {x(7), 15.8f});
      icon_shorthand::line(b, 0.38f, {{x(7.2f), 4.6f}, {x(4), 7.8f}, {x(7.2f), 11}});
      return true;
    }
    case 79:
    case 80:
      icon_rect_stroke(b, 7.2f, 7.2f, 16.6f, 16.6f, 2);
      // The rear sheet is as large as the front one, 9.4 units, but only its uncovered part is
      // drawn. The line stops at 5.2, 2 units before the front sheet's edge at 7.2.
      icon_shorthand::line(b, 0.9f, {{5.2f, 12.8f}, {3.4f, 12.8f}, {3.4f, 3.4f}, {12.8f, 3.4f}, {12.8f, 5.2f}});
      // The plus is centred on the front sheet, (7.2 + 16.6) / 2 = 11.9, and not on the middle of
      // the icon.
      if (id == 80) {
        icon_shorthand::bar(b, {11.9f, 9.8f}, {11.9f, 14});
        icon_shorthand::bar(b, {9.8f, 11.9f}, {14, 11.9f});
      }
      return true;
    case 81:
      icon_shorthand::bar(b, {3.5f, 5.5f}, {16.5f, 5.5f});
      icon_shorthand::line(b, 0.3f, {{7.5f, 5.2f}, {7.5f, 3.2f}, {12.5f, 3.2f}, {12.5f, 5.2f}});
      icon_shorthand::line(b, 0.45f, {{5, 6}, {6, 17}, {14, 17}, {15, 6}});
      icon_shorthand::bar(b, {8.5f, 8.8f}, {8.5f, 14});
      icon_shorthand::bar(b, {11.5f, 8.8f}, {11.5f, 14});
      return true;
    case 82:
      icon_polygon_outline(b, {{13.4f, 3.6f}, {16.4f, 6.6f}, {7.4f, 15.6f}, {3.6f, 16.4f}, {4.4f, 12.6f}}, 0.45f);
      // Both ends lie 2.1 units left of and below the two upper corners, so the line runs parallel
      // to the short end and cuts off an even band.
      icon_shorthand::line(b, 0.38f, {{11.3f, 5.7f}, {14.3f, 8.7f}});
      return true;
    case 83:
      icon_circle(b, {6, 14.5f}, 2.4f);
      icon_circle(b, {14, 14.5f}, 2.4f);
      // Each blade starts on its own ring, about 2.41 from the centre against a radius of 2.4, and
      // leans to the opposite side, which makes the two cross.
      icon_shorthand::bar(b, {7.6f, 12.7f}, {14.5f, 3.5f});
      icon_shorthand::bar(b, {12.4f, 12.7f}, {5.5f, 3.5f});
      return true;
    case 84:
      icon_polygon_outline(b, {{11.6f, 3.4f}, {16.8f, 8.6f}, {9.4f, 16}, {5.8f, 16}, {3.2f, 13.4f}, {3.2f, 11.8f}}, 0.6f);
      icon_shorthand::line(b, 0.38f, {{7.5f, 7.5f}, {12.7f, 12.7f}});
      icon_shorthand::bar(b, {10.5f, 16.4f}, {16.5f, 16.4f});
      return true;
    case 85:
      icon_shorthand::bar(b, {3.5f, 16.5f}, {12.5f, 7.5f});
      icon_shorthand::bar(b, {14.5f, 2.8f}, {14.5f, 5.6f});
      icon_shorthand::bar(b, {13.1f, 4.2f}, {15.9f, 4.2f});
      icon_shorthand::bar(b, {16.2f, 8.6f}, {16.2f, 10.6f});
      icon_shorthand::bar(b, {15.2f, 9.6f}, {17.2f, 9.6f});
      icon_dot(b, {9.6f, 4}, 0.9f);
      return true;
    case 86:
      icon_rect_stroke(b, 3.5f, 3.5f, 16.5f, 16.5f, 3);
      // Vec2 is spelled out for each point because a list of bare braces gives the loop no element
      // type to deduce.
      for (const Vec2 p : {Vec2{7, 7}, Vec2{13, 7}, Vec2{10, 10}, Vec2{7, 13}, Vec2{13, 13}}) icon_dot(b, p, 1.2f);
      return true;
    case 87:
      icon_shorthand::frame(b);
      // The three dashes are 1.5 long and run from 5.5 to 14.5, so the middle one, 9.25 to 10.75,
      // is centred on 10.
      for (const float y : {5.5f, 9.25f, 13.0f}) icon_capsule(b, {10, y}, {10, y + 1.5f}, 1.1f);
      return true;
    case 88:
      icon_shorthand::line(b, 0.9f, {{7.5f, 4}, {3.5f, 4}, {3.5f, 16}, {7.5f, 16}});
      icon_shorthand::line(b, 0.9f, {{12.5f, 4}, {16.5f, 4}, {16.5f, 16}, {12.5f, 16}});
      icon_shorthand::bar(b, {5.5f, 10}, {8.8f, 10});
      icon_shorthand::line(b, 0.3f, {{7.2f, 8.4f}, {8.8f, 10}, {7.2f, 11.6f}});
      icon_shorthand::bar(b, {14.5f, 10}, {11.2f, 10});
      icon_shorthand::line(b, 0.3f, {{12.8f, 8.4f}, {11.2f, 10}, {12.8f, 11.6f}});
      return true;
    case 89:
    case 90:
      icon_rect_stroke(b, 3, 3, 17, 17, 2.5f);
      icon_shorthand::bar(b, {6.5f, 10}, {13.5f, 10});
      if (id == 89) icon_shorthand::bar(b, {10, 6.5f}, {10, 13.5f});
      return true;
    case 91:
      icon_polygon_outline(b, {{3, 4}, {17, 4}, {11.6f, 10.6f}, {11.6f, 16.4f}, {8.4f, 14.8f}, {8.4f, 10.6f}}, 0.6f);
      return true;
    case 92:
      icon_shorthand::bar(b, {7, 16}, {7, 4});
      icon_shorthand::line(b, 0.38f, {{4, 7}, {7, 4}, {10, 7}});
      icon_shorthand::bar(b, {13, 4}, {13, 16});
      icon_shorthand::line(b, 0.38f, {{10, 13}, {13, 16}, {16, 13}});
      return true;
    case 93:
      // The sweep covers 5.14 of about 6.28 radians and leaves a gap on the right. It ends near
      // (15.2, 6.3), which is where the corner of the arrow head is placed.
      icon_arc(b, 20, {10, 10}, 6.4f, 0.52f, 5.66f);
      icon_shorthand::line(b, 0.38f, {{15.3f, 2.7f}, {15.3f, 6.4f}, {11.6f, 6.4f}});
      return true;
    case 94:
    case 95:
    case 96: {
      const float widths[] = {13, 8, 13, 8};
      const float ys[] = {5, 8.33f, 11.67f, 15};
      for (int i = 0; i < 4; ++i) {
        const float w = widths[i];
        // Only the start of a row depends on the id. A row of width 8 runs 3.5 to 11.5 for id 94,
        // 8.5 to 16.5 for id 96 and 6 to 14 for id 95; a row of width 13 starts at 3.5 in all
        // three.
        const float x0 = id == 94 ? 3.5f : id == 96 ? 16.5f - w : 10 - w / 2;
        icon_shorthand::bar(b, {x0, ys[i]}, {x0 + w, ys[i]});
      }
      return true;
    }
    case 97:
      icon_shorthand::bar(b, {4.5f, 4.5f}, {15.5f, 4.5f});
      icon_shorthand::bar(b, {10, 4.5f}, {10, 16});
      icon_shorthand::bar(b, {7.8f, 16}, {12.2f, 16});
      return true;
    case 98:
      icon_arc(b, 18, {10, 10}, 7, 0.75f, 6.0f);
      // The curve begins at the arc's end, angle 6.0, and returns to its start, angle 0.75, so the
      // outline closes. Its inner control points pull it towards the middle and form the dent.
      // Radius and angles are repeated from the arc and must change with it.
      icon_bezier(b, 10, {10 + 7 * std::cos(6.0f), 10 + 7 * std::sin(6.0f)}, {14.2f, 9.2f}, {12.4f, 12.6f},
                  {10 + 7 * std::cos(0.75f), 10 + 7 * std::sin(0.75f)});
      for (const Vec2 p : {Vec2{6.5f, 8}, Vec2{9.5f, 5.8f}, Vec2{13, 6.6f}, Vec2{6.8f, 12}}) icon_dot(b, p, 1.1f);
      return true;
    case 99: {
      // The arc runs through the bottom and goes 0.35 radians past the half circle on each side,
      // so its ends lie above the centre, at about y 10.55.
      icon_arc(b, 14, {10, 12.2f}, 4.8f, -0.35f, icon_shorthand::kPi + 0.35f);
      // The tip's two sides start on the arc's own ends, computed from the same centre, radius and
      // angles: about (5.49, 10.55) here and (14.51, 10.55) on the right.
      const Vec2 left{10 + 4.8f * std::cos(icon_shorthand::kPi + 0.35f),
                      12.2f + 4.8f * std::sin(icon_shorthand::kPi + 0.35f)};
      const Vec2 right{10 + 4.8f * std::cos(-0.35f), 12.2f + 4.8f * std::sin(-0.35f)};
      icon_shorthand::line(b, 0.6f, {left, {10, 2.8f}, right});
      return true;
    }
    default: return false;
  }
}

// ---- audio and transport ----

bool icon_set_audio(IconId id, IconBox& b) {
  switch (id) {
    case 100:
      for (const float x : {5.0f, 10.0f, 15.0f}) icon_shorthand::bar(b, {x, 3.5f}, {x, 16.5f});
      // The knobs are 3.2 wide and centred on their tracks (3.4 to 6.6 around 5). They come after
      // the tracks so that they are painted over them.
      icon_rect_fill(b, 3.4f, 11, 6.6f, 13.4f, 0.8f);
      icon_rect_fill(b, 8.4f, 6, 11.6f, 8.4f, 0.8f);
      icon_rect_fill(b, 13.4f, 9, 16.6f, 11.4f, 0.8f);
      return true;
    case 101:
      icon_shorthand::bar(b, {3.5f, 6}, {16.5f, 6});
      icon_shorthand::bar(b, {3.5f, 14}, {16.5f, 14});
      icon_dot(b, {7, 6}, 2.1f);
      icon_dot(b, {13, 14}, 2.1f);
      return true;
    case 102: {
      const float xs[] = {3.5f, 6, 8.5f, 11, 13.5f, 16};
      const float hs[] = {3, 7, 12, 9, 5, 2};
      // Each height is split evenly about y 10, so the tallest bar, 12, runs from 4 to 16. The two
      // arrays are read in step: a new bar needs an entry in both and a higher loop limit.
      for (int i = 0; i < 6; ++i) icon_shorthand::bar(b, {xs[i], 10 - hs[i] / 2}, {xs[i], 10 + hs[i] / 2});
      return true;
    }
    case 103:
      icon_shorthand::bar(b, {5, 16}, {5, 12});
      icon_shorthand::bar(b, {8.3f, 16}, {8.3f, 9});
      icon_shorthand::bar(b, {11.7f, 16}, {11.7f, 6});
      icon_shorthand::bar(b, {15, 16}, {15, 3.5f});
      return true;
    // The triangle spans 6 to 16.2 and so looks shifted to the right by its numbers, but its
    // centroid is at 28.2 / 3 = 9.4, close to the middle.
    case 104: icon_polygon_fill(b, {{6, 3.9f}, {16.2f, 10}, {6, 16.1f}}, 1.15f); return true;
    case 105:
      icon_rect_fill(b, 5.5f, 4.5f, 8.5f, 15.5f, 1.2f);
      icon_rect_fill(b, 11.5f, 4.5f, 14.5f, 15.5f, 1.2f);
      return true;
    case 106: icon_rect_fill(b, 5, 5, 15, 15, 1.6f); return true;
    case 107:
      icon_dot(b, {10, 10}, 4.6f);
      icon_circle(b, {10, 10}, 7.2f);
      return true;
    case 108:
      icon_shorthand::bar(b, {5, 4.5f}, {5, 15.5f});
      icon_polygon_fill(b, {{15, 4.5f}, {15, 15.5f}, {7, 10}}, 1.0f);
      return true;
    case 109:
      icon_shorthand::bar(b, {15, 4.5f}, {15, 15.5f});
      // This is id 108's triangle mirrored, with its points listed in another order so that both
      // run clockwise on screen.
      icon_polygon_fill(b, {{5, 4.5f}, {13, 10}, {5, 15.5f}}, 1.0f);
      return true;
    case 110:
      // The right triangle's tip touches the back edge of the left one at x 10, so the pair spans
      // 2.8 to 17.2 without a gap.
      icon_polygon_fill(b, {{10, 4.8f}, {10, 15.2f}, {2.8f, 10}}, 0.9f);
      icon_polygon_fill(b, {{17.2f, 4.8f}, {17.2f, 15.2f}, {10, 10}}, 0.9f);
      return true;
    case 111:
      icon_polygon_fill(b, {{2.8f, 4.8f}, {10, 10}, {2.8f, 15.2f}}, 0.9f);
      icon_polygon_fill(b, {{10, 4.8f}, {17.2f, 10}, {10, 15.2f}}, 0.9f);
      return true;
    case 112:
    case 113:
      icon_shorthand::line(b, 2.0f, {{3.8f, 11}, {3.8f, 6.6f}, {15.4f, 6.6f}});
      icon_shorthand::line(b, 0.38f, {{12.8f, 4}, {15.4f, 6.6f}, {12.8f, 9.2f}});
      // The lower half is the upper one turned half around the centre: (3.8, 11) becomes (16.2,
      // 9), and the head's tip moves from (15.4, 6.6) to (4.6, 13.4).
      icon_shorthand::line(b, 2.0f, {{16.2f, 9}, {16.2f, 13.4f}, {4.6f, 13.4f}});
      icon_shorthand::line(b, 0.38f, {{7.2f, 10.8f}, {4.6f, 13.4f}, {7.2f, 16}});
      if (id == 113) {
        icon_shorthand::bar(b, {10.4f, 8.6f}, {10.4f, 11.6f});
        icon_shorthand::bar(b, {9.3f, 9.4f}, {10.4f, 8.6f});
      }
      return true;
    case 114:
      // The two paths swap heights between x 6.5 and 12.5 and cross at (9.5, 10). Both end at x
      // 16, on the tips of the heads.
      icon_shorthand::line(b, 0.38f, {{3.5f, 6}, {6.5f, 6}, {12.5f, 14}, {16, 14}});
      icon_shorthand::line(b, 0.38f, {{3.5f, 14}, {6.5f, 14}, {12.5f, 6}, {16, 6}});
      icon_shorthand::line(b, 0.38f, {{13.8f, 3.8f}, {16, 6}, {13.8f, 8.2f}});
      icon_shorthand::line(b, 0.38f, {{13.8f, 11.8f}, {16, 14}, {13.8f, 16.2f}});
      return true;
    case 115:
      icon_dot(b, {6, 14.5f}, 1.9f);
      icon_dot(b, {14, 12.8f}, 1.9f);
      // The stems stand 1.6 right of the dots' centres, inside their radius of 1.9, so they join.
      // The beam then links the tops of the two stems.
      icon_shorthand::bar(b, {7.6f, 14.5f}, {7.6f, 4.8f});
      icon_shorthand::bar(b, {15.6f, 12.8f}, {15.6f, 3.2f});
      icon_shorthand::bar(b, {7.6f, 4.8f}, {15.6f, 3.2f});
      return true;
    case 116:
    case 117:
    case 118:
      icon_polygon_outline(b, {{3, 7.6f}, {6, 7.6f}, {10, 4}, {10, 16}, {6, 12.4f}, {3, 12.4f}}, 0.6f);
      // The three ids differ only to the right of the horn: 118 gets a cross, 117 one wave and 116
      // a second, wider one. The waves sweep evenly about angle 0, so they face right.
      if (id == 118) {
        icon_shorthand::bar(b, {12.5f, 7.5f}, {17, 12});
        icon_shorthand::bar(b, {17, 7.5f}, {12.5f, 12});
      } else {
        icon_arc(b, 8, {10, 10}, 3.6f, -0.8f, 0.8f);
        if (id == 116) icon_arc(b, 10, {10, 10}, 6.4f, -0.9f, 0.9f);
      }
      return true;
    case 119:
    case 120:
      icon_rect_stroke(b, 7.3f, 2.8f, 12.7f, 11.8f, 2.7f);
      // The cradle is the lower half of a circle. Its lowest point is 9 + 5 = 14, exactly where
      // the stand begins.
      icon_arc(b, 12, {10, 9}, 5, 0, icon_shorthand::kPi);
      icon_shorthand::bar(b, {10, 14}, {10, 17});
      icon_shorthand::bar(b, {7, 17}, {13, 17});
      if (id == 120) icon_shorthand::bar(b, {3.5f, 3.5f}, {16.5f, 16.5f});
      return true;
    case 121:
      // The band's ends are at x 3.5 and 16.5 on y 11, the outer top corners of the two pads.
      icon_arc(b, 14, {10, 11}, 6.5f, icon_shorthand::kPi, 2 * icon_shorthand::kPi);
      icon_rect_fill(b, 3.5f, 11, 6.5f, 16.5f, 1.3f);
      icon_rect_fill(b, 13.5f, 11, 16.5f, 16.5f, 1.3f);
      return true;
    case 122:
      icon_rect_stroke(b, 4.5f, 2.8f, 15.5f, 17.2f, 2);
      icon_circle(b, {10, 12.4f}, 2.9f);
      icon_circle(b, {10, 6.4f}, 1.3f);
      return true;
    case 123:
      icon_rect_stroke(b, 3, 4, 17, 16, 1.5f);
      // The separators stand at about a third and two thirds of the 14-unit width, 3 + 14 / 3 =
      // 7.67. They start at y 11.5, below the filled keys that end at 11.
      icon_shorthand::bar(b, {7.67f, 11.5f}, {7.67f, 15.5f});
      icon_shorthand::bar(b, {12.33f, 11.5f}, {12.33f, 15.5f});
      icon_rect_fill(b, 6.3f, 4.5f, 9, 11, 0.6f);
      icon_rect_fill(b, 11, 4.5f, 13.7f, 11, 0.6f);
      return true;
    case 124:
      icon_polygon_outline(b, {{7.2f, 3}, {12.8f, 3}, {15.6f, 17}, {4.4f, 17}}, 0.9f);
      icon_shorthand::bar(b, {10, 13.4f}, {14, 5.5f});
      icon_shorthand::bar(b, {5.6f, 13.4f}, {14.4f, 13.4f});
      return true;
    case 125:
      icon_shorthand::line(b, 0.45f, {{3.5f, 9}, {3.5f, 3.5f}, {9, 3.5f}});
      // Three quarters of a circle, from the top clockwise to the left at (7, 11.5), which is also
      // the tip of the arrow head.
      icon_arc(b, 16, {11.5f, 11.5f}, 4.5f, -icon_shorthand::kPi / 2, icon_shorthand::kPi);
      icon_shorthand::line(b, 0.3f, {{5.2f, 9.5f}, {7, 11.5f}, {8.8f, 9.5f}});
      icon_shorthand::bar(b, {11.5f, 10}, {11.5f, 13});
      icon_shorthand::bar(b, {10, 11.5f}, {13, 11.5f});
      return true;
    case 126:
      icon_shorthand::bar(b, {7, 3}, {7, 9.5f});
      icon_shorthand::bar(b, {13, 3}, {13, 9.5f});
      // The lower half circle joins the prongs at x 7 and 13, and its lowest point, 12.5, is where
      // the handle starts.
      icon_arc(b, 10, {10, 9.5f}, 3, 0, icon_shorthand::kPi);
      icon_shorthand::bar(b, {10, 12.5f}, {10, 17});
      return true;
    case 127:
      icon_circle(b, {10, 10}, 7);
      for (const Vec2 p : {Vec2{10, 6}, Vec2{6.2f, 8.8f}, Vec2{13.8f, 8.8f}, Vec2{7.6f, 13.2f}, Vec2{12.4f, 13.2f}})
        icon_dot(b, p, 1.0f);
      return true;
    case 128:
      icon_rect_stroke(b, 6, 7.5f, 14, 13.5f, 1.6f);
      icon_shorthand::bar(b, {8, 3.5f}, {8, 7.5f});
      icon_shorthand::bar(b, {12, 3.5f}, {12, 7.5f});
      icon_shorthand::bar(b, {10, 13.5f}, {10, 17});
      return true;
    case 129:
      icon_rect_stroke(b, 2.8f, 5.5f, 12.8f, 14.5f, 2);
      icon_polygon_outline(b, {{13, 8.6f}, {17.2f, 6.2f}, {17.2f, 13.8f}, {13, 11.4f}}, 0.45f);
      return true;
    case 130:
      icon_polygon_outline(b, {{2.8f, 6.5f}, {6.4f, 6.5f}, {7.8f, 4.2f}, {12.2f, 4.2f}, {13.6f, 6.5f}, {17.2f, 6.5f},
                               {17.2f, 15.8f}, {2.8f, 15.8f}},
                           0.9f);
      icon_circle(b, {10, 11}, 3);
      return true;
    default: return false;
  }
}

}  // namespace velt_kit
