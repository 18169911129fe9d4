/*
 * Exercises an about dialog from the inside out: first its plain functions (summary text,
 * placeholder filling, setters, the link address filter), then two widgets drawn alone, then the
 * whole dialog through AboutScene. The whole-dialog tests share one order of calls: set up the
 * dialog, settle(), look up a widget's rectangle in the drawn frame, queue input on the harness,
 * then run() once and read the outcome. Queued input takes effect in the next frame, so an outcome
 * read before that run() would belong to the previous one. Expected texts name Linux and x86_64,
 * which ties these tests to that platform.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "velt-kit/about/about_dialog.hpp"
#include "velt-kit/texts/language.hpp"
#include "velt-kit/widgets/dialog_sheet.hpp"
#include "widget_scene.hpp"

namespace about_dialog_test {

// Kept at namespace scope so that the array outlives the dialogs it is handed to, both in the
// first test and in AboutScene's constructor.
const velt_kit::AboutFact kEngine[] = {{"Engine", "X", false}};

TEST(AboutInfoText, SummarisesTheBuildInTheTextsLanguage) {
  velt_kit::AboutDialog d = velt_kit::about_dialog_new("merrow", "Merrow", "0.1.0", "Pitch editing");
  d.facts = kEngine;
  EXPECT_EQ(velt_kit::about_info_text(d, velt_kit::dialog_texts(velt_kit::Language::en)),
            "Merrow v0.1.0\nBuild: Official Direct Release\nPlatform: Linux · x86_64\nEngine: X");
  // The texts argument changes the labels and the build name; the product, version, platform value
  // and the fact's own label come out the same in both languages.
  EXPECT_EQ(velt_kit::about_info_text(d, velt_kit::dialog_texts(velt_kit::Language::de)),
            "Merrow v0.1.0\nAusgabe: Offizielle Direktversion\nPlattform: Linux · x86_64\nEngine: X");
  // With no facts the summary ends right after the platform, with no newline left over.
  d.facts = {};
  EXPECT_EQ(velt_kit::about_info_text(d, velt_kit::dialog_texts(velt_kit::Language::en)),
            "Merrow v0.1.0\nBuild: Official Direct Release\nPlatform: Linux · x86_64");
  // The path is given with a space at its end and expected without it. The summary spells the home
  // folder out, unlike the dialog's body, which shortens it to a tilde.
  d.location = velt_kit::AboutLocation{"Presets", "/home/alice/.local/share/merrow "};
  EXPECT_EQ(velt_kit::about_info_text(d, velt_kit::dialog_texts(velt_kit::Language::en)),
            "Merrow v0.1.0\nBuild: Official Direct Release\nPlatform: Linux · x86_64\nPresets: "
            "/home/alice/.local/share/merrow");
}

TEST(FillPlaceholder, ReplacesEveryOccurrenceOnce) {
  // Filling is a single pass over the text. With name "product" and value "{target}", the text
  // "{target} {product}" becomes "{target} {target}": a placeholder of another name stays, and
  // braces brought in by the value are not looked at again. A brace that never closes, as in "{x",
  // is ordinary text.
  struct Case {
    const char *text, *name, *value, *want;
  } cases[] = {
      {"Save changes before closing {product}?", "product", "Merrow", "Save changes before closing Merrow?"},
      {"{x}{x} and {x}", "x", "ab", "abab and ab"},
      {"No shortcuts match “{query}”.", "query", "{query}", "No shortcuts match “{query}”."},  // not filled again
      {"{target} {product}", "product", "{target}", "{target} {target}"},
      {"nothing here", "x", "y", "nothing here"},
      {"{x", "x", "y", "{x"},
      {"", "x", "y", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(velt_kit::fill_placeholder(c.text, c.name, c.value), c.want) << c.text;
}

TEST(AboutDialogBuilder, WidthAndDescriptionSetters) {
  velt_kit::AboutDialog d = velt_kit::about_dialog_new("merrow", "Merrow", "0.1.0", "");
  EXPECT_EQ(d.width, 424);
  // The id is built from the name given first, so dialogs with different names get different ids.
  EXPECT_EQ(d.id, ui_core::Id::global("velt-kit-dialogs-about").child("merrow"));
  // The setter returns a changed dialog and leaves d alone, which is why each of these calls
  // starts again from 424. A width of 200 is raised to 320, while 500 is kept.
  EXPECT_EQ(velt_kit::about_dialog_width(d, 200).width, 320);
  EXPECT_EQ(velt_kit::about_dialog_width(d, 500).width, 500);
  // A width that is not finite changes nothing: NaN keeps the 500 set just before, and infinity
  // keeps the default 424.
  EXPECT_EQ(velt_kit::about_dialog_width(velt_kit::about_dialog_width(d, 500), NAN).width, 500);
  EXPECT_EQ(velt_kit::about_dialog_width(d, INFINITY).width, 424);
  d = velt_kit::about_dialog_description(d, "First");
  // An empty description does not erase the earlier one.
  EXPECT_EQ(about_dialog_description(d, "").description, "First");
}

TEST(LinkAddresses, OnlyPlainHttpsAddressesAreAllowed) {
  struct Case {
    const char* address;
    bool allowed;
  } cases[] = {
      {"https://example.org/privacy", true},
      {"https://example.org/a?b=c&d=%20", true},
      {"http://example.org", false},
      {"file:///etc/passwd", false},
      {"https://", false},
      {"https://a b", false},
      {"https://a\"b", false},
      {"https://a\nb", false},
      {"--help", false},
      {"", false},
  };
  // The filter looks at more than the scheme: an https address with nothing after the slashes, or
  // with a space, a quote or a newline in it, is refused too. A percent-encoded space passes.
  for (const Case& c : cases) EXPECT_EQ(velt_kit::link_address_allowed(c.address), c.allowed) << c.address;
  EXPECT_FALSE(velt_kit::open_link_address("file:///etc/passwd"));
  // An allowed address without a handler to start says so.
  const char* path = std::getenv("PATH");
  // Copied into a string before setenv runs, because the pointer from getenv may stop being valid
  // once the variable changes.
  const std::string saved = path != nullptr ? path : "";
  ::setenv("PATH", "/nonexistent", 1);
  // EXPECT rather than ASSERT matters here: ASSERT would leave the test on failure and skip the
  // line that puts PATH back.
  EXPECT_FALSE(velt_kit::open_link_address("https://example.org/privacy"));
  ::setenv("PATH", saved.c_str(), 1);
}

// The link opens nothing itself: the frame's output asks the shell to, once per click.
TEST(DialogLink, AsksTheFrameToOpenItsAddressOncePerClickEvenAcrossPasses) {
  velt_test::Scene s;
  // Each draw stores where the link landed, and the next click aims at that place, so a draw has
  // to come before the first click.
  velt_kit::Rect at;
  const auto draw = [&](std::string_view target, bool discard) {
    s.frame([&](ui_core::Region& r) {
      at = dialog_link_ui(r, s.theme, ui_core::Id::global("link"), "Privacy Policy", target).rect;
      // Asking for a discard on pass 0 makes the frame run its drawing again, so the link meets
      // the click in a frame of two passes.
      if (discard && r.context().pass_index() == 0) r.context().request_discard("test");
    });
  };
  draw("https://example.org/privacy", false);
  EXPECT_TRUE(s.h.last().open_urls.empty());
  s.h.click_at(at.center());
  draw("https://example.org/privacy", true);
  EXPECT_EQ(s.h.last().passes, 2);
  // Two passes drew the link, yet the address is listed once; the next frame, without a click,
  // lists nothing.
  EXPECT_EQ(s.h.last().open_urls, std::vector<std::string>{"https://example.org/privacy"});
  draw("https://example.org/privacy", false);
  EXPECT_TRUE(s.h.last().open_urls.empty());
  // Another allowed address asks the same; addresses that are not plain https ask nothing.
  const struct {
    const char* target;
    bool asked;
  } cases[] = {{"https://example.org/site", true}, {"javascript:alert(1)", false}, {"http://example.org", false}};
  // The label stays the same while the target changes, so the rectangle from the previous draw
  // still fits the next click.
  for (const auto& c : cases) {
    s.h.click_at(at.center());
    draw(c.target, false);
    EXPECT_EQ(s.h.last().open_urls.size(), c.asked ? 1u : 0u) << c.target;
  }
}

TEST(DialogBadge, SizeFollowsTextIconAndPulse) {
  velt_test::Scene s;
  float plain = 0, with_icon = 0, pulsing = 0, empty = 0;
  s.frame([&](ui_core::Region& r) {
    plain = dialog_badge_ui(r, s.theme, std::nullopt, "v0.1.0", velt_kit::Tone::Accent, 0, false).rect.width();
    with_icon =
        dialog_badge_ui(r, s.theme, velt_kit::IconId{131}, "v0.1.0", velt_kit::Tone::Accent, 0, false).rect.width();
    pulsing = dialog_badge_ui(r, s.theme, std::nullopt, "v0.1.0", velt_kit::Tone::Accent, 0.5f, true).rect.width();
    empty = dialog_badge_ui(r, s.theme, std::nullopt, "", velt_kit::Tone::Neutral, 0, false).rect.width();
  });
  // Comparing differences cancels the text's own width, which depends on the font: an icon adds 16
  // points and the pulse 13. The empty badge has no text, so its 28 can be checked directly.
  EXPECT_FLOAT_EQ(with_icon - plain, 16);
  EXPECT_FLOAT_EQ(pulsing - plain, 13);
  EXPECT_FLOAT_EQ(empty, 28);
}

// The About dialog in a frame, with the clipboard the test chooses.
struct AboutScene : velt_test::Scene {
  velt_kit::AboutDialog d = velt_kit::about_dialog_new("merrow", "Merrow", "0.1.0", "Pitch editing for singers");
  // Overwritten by each pass of run(), so it holds what the last pass returned and nothing older.
  velt_kit::AboutOutcome out = velt_kit::AboutOutcome::None;
  bool discard_first_pass = false;
  std::string clipboard;
  // When set, writes are dropped and the old content stays. The write callback returns nothing, so
  // a refusal shows only by reading the clipboard back.
  bool clipboard_refuses = false;

  AboutScene() {
    // The width of 1440 puts the card's centre at x = 720, the number the position checks below
    // start from.
    h.set_screen({{0, 0}, {1440, 900}});
    d.facts = kEngine;
    // Both callbacks hold this scene's address, so the scene must stay where it was constructed
    // while its context is in use.
    h.context().set_clipboard(ui_core::Clipboard{
        [this] { return clipboard; },
        [this](std::string_view t) {
          if (!clipboard_refuses) clipboard = std::string(t);
        }});
  }
  void run() {
    h.frame([&](ui_core::Context& ctx) {
      install_theme(theme, ctx);
      out = velt_kit::show_about_dialog(d, ctx);
      // Asked for after the dialog is drawn, so the discarded pass has already had its chance to
      // handle the input.
      if (discard_first_pass && ctx.pass_index() == 0) ctx.request_discard("test");
    });
  }
  // Draws, lets half a second pass and draws again, so rectangles are read from a later frame than
  // the one the dialog first appears in. Call it after setting up the dialog and before looking up
  // widgets.
  void settle() {
    run();
    h.advance(0.5);
    run();
  }
  // Throws on a missing label, which GoogleTest reports as a failed test, so callers can use the
  // result without a null check. Callers take what they need from the record before the next
  // run().
  const ui_core::WidgetRecord& widget(std::string_view label) const {
    const ui_core::WidgetRecord* w = h.widget_labelled(label);
    if (!w) throw std::runtime_error("no widget " + std::string(label));
    return *w;
  }
};

TEST(AboutDialogSheet, WidthComesFromTheDialog) {
  // Writing the field directly goes around about_dialog_width and its floor of 320, so this shows
  // the sheet's own limits: 100 becomes 240, and NaN falls back to 520.
  struct Case {
    float width, card;
  } cases[] = {{500, 500}, {100, 240}, {NAN, 520}};
  for (const Case& c : cases) {
    AboutScene s;
    s.d.width = c.width;
    s.settle();
    EXPECT_EQ(s.h.last().widgets.empty(), false);
    // The card is centred on 720. At 500 wide it spans 470 to 970, so the button should end at
    // 960, and 960 + 10 - 470 gives back 500.
    const ui_core::WidgetRecord& close = s.widget("Close");
    // The corner close button ends 10 points inside the card's right edge.
    EXPECT_NEAR(close.rect.max.x + 10 - (720 - c.card / 2), c.card, 0.5) << c.width;
  }
}

TEST(AboutDialogOutcome, CopyPutsTheSummaryOnTheClipboard) {
  AboutScene s;
  s.settle();
  s.h.click_at(s.widget("Copy Info").rect.center());
  s.run();
  EXPECT_EQ(s.out, velt_kit::AboutOutcome::InfoCopied);
  EXPECT_EQ(s.clipboard, "Merrow v0.1.0\nBuild: Official Direct Release\nPlatform: Linux · x86_64\nEngine: X");
  // The outcome lasts one frame, while the button's changed label lasts longer: it reads "Copied"
  // here and "Copy Info" again two seconds later.
  s.run();
  EXPECT_EQ(s.out, velt_kit::AboutOutcome::None);
  EXPECT_NE(s.h.widget_labelled("Copied"), nullptr);
  s.h.advance(2.0);
  s.run();
  EXPECT_NE(s.h.widget_labelled("Copy Info"), nullptr);
}

TEST(AboutDialogOutcome, ARefusingClipboardReportsNoCopy) {
  AboutScene s;
  s.clipboard_refuses = true;
  s.settle();
  s.h.click_at(s.widget("Copy Info").rect.center());
  s.run();
  // The dialog must not claim a copy that did not happen, neither in its outcome nor, a frame
  // later, in the button's label.
  EXPECT_EQ(s.out, velt_kit::AboutOutcome::None);
  s.run();
  EXPECT_EQ(s.h.widget_labelled("Copied"), nullptr);
}

TEST(AboutDialogOutcome, PrecedenceWhenSeveralHappenInOneFrame) {
  // A button's outcome wins over Escape in the same frame; Closed is reported when nothing else
  // was chosen.
  struct Case {
    const char* name;
    const char* click;  // a widget's label, or none
    bool escape;
    velt_kit::AboutOutcome want;
  } cases[] = {
      {"escape", nullptr, true, velt_kit::AboutOutcome::Closed},
      {"copy and escape", "Copy Info", true, velt_kit::AboutOutcome::InfoCopied},
      {"folder and escape", "Open Folder", true, velt_kit::AboutOutcome::OpenLocation},
      {"shortcuts and escape", "Shortcuts", true, velt_kit::AboutOutcome::Shortcuts},
      {"notices", "Notices", false, velt_kit::AboutOutcome::Notices},
      {"close button", "Close", false, velt_kit::AboutOutcome::Closed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AboutScene s;
    s.d.width = 600;
    // The Notices and Shortcuts buttons, and Open Folder through the location, have to be switched
    // on before settle(), or widget() would throw for them.
    s.d.notices = s.d.shortcuts = true;
    s.d.location = velt_kit::AboutLocation{"Presets", "/home/alice/Presets"};
    s.settle();
    // The click and the key are both queued before the single run(), which is what puts them in
    // one frame.
    if (c.click) s.h.click_at(s.widget(c.click).rect.center());
    if (c.escape) s.h.key_tap(ui_core::Key::Escape);
    s.run();
    EXPECT_EQ(s.out, c.want);
    s.run();
    EXPECT_EQ(s.out, velt_kit::AboutOutcome::None);
  }
}

TEST(AboutDialogOutcome, AClickInADiscardedPassIsReportedOnce) {
  AboutScene s;
  s.d.shortcuts = true;
  s.settle();
  // Set after settle(), so that just the frame with the click is drawn twice.
  s.discard_first_pass = true;
  s.h.click_at(s.widget("Shortcuts").rect.center());
  s.run();
  EXPECT_EQ(s.h.last().passes, 2);
  // The value read here is the second pass's, so the dialog must still answer Shortcuts there,
  // although the first pass already met the click. The following frame must then be back to None.
  EXPECT_EQ(s.out, velt_kit::AboutOutcome::Shortcuts);
  s.run();
  EXPECT_EQ(s.out, velt_kit::AboutOutcome::None);
}

TEST(AboutDialogFooter, ButtonsStackUnderTheLinksWhenTheyDoNotFit) {
  struct Case {
    float width;
    bool stacked;
  } cases[] = {{700, false}, {320, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    AboutScene s;
    s.d.width = c.width;
    s.d.notices = s.d.shortcuts = true;
    s.settle();
    // The caption stands for the links' row: buttons starting below its bottom edge are stacked,
    // and one starting above that edge shares the row.
    const ui_core::TextRecord* caption = s.text("© 2026 Ostrel");
    ASSERT_NE(caption, nullptr);
    const velt_kit::Rect notices = s.widget("Notices").rect;
    const velt_kit::Rect shortcuts = s.widget("Shortcuts").rect;
    if (c.stacked) {
      // Links above, then the buttons left aligned, shortcuts first, 6 points lower.
      EXPECT_GE(shortcuts.min.y, caption->rect.max.y);
      EXPECT_NEAR(shortcuts.min.x, caption->rect.min.x, 0.5);
      EXPECT_LT(shortcuts.max.x, notices.min.x);
    } else {
      // One row: notices ends at the row's right edge (the card's minus 22), shortcuts before it.
      EXPECT_LT(notices.min.y, caption->rect.max.y);
      EXPECT_NEAR(notices.max.x, 720 + c.width / 2 - 22, 0.5);
      EXPECT_LT(shortcuts.max.x, notices.min.x);
    }
  }
  // Without buttons the links stay on one row however narrow.
  AboutScene s;
  // The two button flags keep their defaults here, and the missing Notices button shows that they
  // start off. The width test gives 240 as the card's width even when 100 is asked for.
  s.d.width = 240;
  s.settle();
  EXPECT_EQ(s.h.widget_labelled("Notices"), nullptr);
  EXPECT_NE(s.text("© 2026 Ostrel"), nullptr);
}

TEST(AboutDialogBody, FactsAndLocationRows) {
  AboutScene s;
  const velt_kit::AboutFact facts[] = {{"Engine", "X", false}, {"Model", "swift-f0 0123456789abcdef", true}};
  s.d.facts = facts;
  s.d.location = velt_kit::AboutLocation{"Presets", "/home/alice/Presets/merrow"};
  s.settle();
  EXPECT_NE(s.text("Engine"), nullptr);
  EXPECT_NE(s.text("swift-f0 0123456789abcdef"), nullptr);
  EXPECT_NE(s.text("~/Presets/merrow"), nullptr);  // the home folder abbreviated
  EXPECT_NE(s.text("v0.1.0"), nullptr);
  EXPECT_NE(s.text("Official Direct Release · Linux · x86_64"), nullptr);
  EXPECT_NE(s.text("Pitch editing for singers"), nullptr);
  // Without facts or location no frame is drawn: the footer follows the copy button closely.
  const auto gap = [](const AboutScene& a) {
    // Measures from the bottom of the copy button to the top of the caption, the space the rows
    // take up. Both must have been drawn, since neither lookup is checked for null.
    return a.text("© 2026 Ostrel")->rect.min.y - a.h.widget_labelled("Copy Info")->rect.max.y;
  };
  AboutScene bare;
  bare.d.facts = {};
  bare.settle();
  EXPECT_EQ(bare.text("Engine"), nullptr);
  // The full dialog has two facts and a location, three rows; at 28 points each, the bare gap must
  // be more than 84 points smaller.
  EXPECT_LT(gap(bare), gap(s) - 3 * 28);
}

}  // namespace about_dialog_test
