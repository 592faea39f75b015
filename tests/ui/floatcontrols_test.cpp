// The rule-control slider window: layout, the slider arithmetic, and a move reaching the
// running rules.

#include "ui/unitfloatcontrols.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QSlider>
#include <QTest>

#include "editor/rteditor.h"
#include "tests/rteditor/editor_fixture.h"

namespace {

TEST(FormFloatControls, SlidersSitWhereTheControlsSayAndReportMoves)
{
    const std::vector<TFormFloatControls::TFloatControl> controls = {{"1", 0.25f}, {"2", 1.0f}, {"ann", 0.0f}};
    TFormFloatControls window(nullptr, "c_const", controls, 7);
    EXPECT_EQ(window.windowTitle(), "c_const");
    // Three cells of 84 pixels, each with what it weighs over the slider and its value under it.
    EXPECT_EQ(window.size(), QSize(252, 105));
    EXPECT_EQ(window.minimumSize(), window.maximumSize());  // fixed size
    // A position is 100 * (1 - value), so a value of 0.25 sits at 75 and the full weight of 1.0 at
    // 0.
    const int positions[] = {75, 0, 100};
    for (int i = 0; i < 3; i++) {
        QSlider* bar = window.TrackBar(i);
        ASSERT_TRUE(bar);
        EXPECT_EQ(bar->orientation(), Qt::Vertical);
        EXPECT_EQ(bar->geometry(), QRect(84 * i, 30, 84, 60));
        EXPECT_EQ(bar->minimum(), 0);
        EXPECT_EQ(bar->maximum(), 100);
        EXPECT_EQ(bar->value(), positions[i]) << i;
        // Labels are found by object name, a prefix and the slider's index, so renaming them in
        // the window breaks these lookups.
        QLabel* label = window.findChild<QLabel*>(QStringLiteral("Label%1").arg(i));
        ASSERT_TRUE(label);
        EXPECT_EQ(label->geometry(), QRect(84 * i, 0, 84, 30));
        EXPECT_EQ(label->text().toStdString(), controls[i].name);
        QLabel* value = window.findChild<QLabel*>(QStringLiteral("Value%1").arg(i));
        ASSERT_TRUE(value);
        EXPECT_EQ(value->text(), QString::number(double(controls[i].value), 'f', 2));
    }
    // An index past the last control gives null, which lets callers test whether a slider exists.
    EXPECT_EQ(window.TrackBar(3), nullptr);

    // Without a handler a move only changes the window's copy.
    window.TrackBar(2)->setValue(90);
    // Moving from 100 to 90 gives (100 - 90) / 100 = 0.1, and the text under the bar follows with
    // two decimals.
    EXPECT_FLOAT_EQ(window.Controls()[2].value, 0.1f);
    EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("Value2"))->text(), "0.10");

    struct Change {
        TFormFloatControls* window;
        int identifier;
        std::string name;
        float value;
    };
    std::vector<Change> changes;
    window.SetChangeHandler([&](TFormFloatControls* from, int identifier, const std::string& name, float value) {
        changes.push_back({from, identifier, name, value});
    });
    window.TrackBar(0)->setValue(40);
    // One move gives exactly one report. It carries the identifier given to the constructor, 7, by
    // which a shared handler can tell the windows apart.
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].window, &window);
    EXPECT_EQ(changes[0].identifier, 7);
    EXPECT_EQ(changes[0].name, "1");
    EXPECT_FLOAT_EQ(changes[0].value, 0.6f);
    EXPECT_FLOAT_EQ(window.Controls()[0].value, 0.6f);
    // The top of a bar is 1.0: a key press towards the top raises the value.
    window.TrackBar(1)->setValue(50);
    window.TrackBar(1)->setFocus();
    // The bar stands at 50, which is 0.5. Upwards means a lower position here, so the key must
    // reduce the position to raise the value. If the press reported nothing, the last change would
    // still be 0.5 and the check would fail.
    QTest::keyClick(window.TrackBar(1), Qt::Key_Up);
    EXPECT_GT(changes.back().value, 0.5f);
}

TEST(FormFloatControls, LabelsSayWhatEachSliderWeighsAndTheTitleFits)
{
    // The camera number is the index, so entry 0 is an unused filler. The paths use both kinds of
    // slash, and either must be cut down to the file name.
    const std::vector<std::string> files = {"", "/rec/cam1.mp4", "cams\\cam2.avi"};
    struct Case {
        int kind;
        const char* name;
        const char* text;
    };
    // The kind decides how a name is read: "-1" is no camera for kind 0 but nobody for kind 2. In
    // the five-digit names the first digit is the camera, so 10007 is cut-out 7 of camera 1.
    // Camera 3 has no file and gets one line, and a name that is no number is shown as it is.
    for (const Case& c : {Case{0, "1", "Camera 1\ncam1.mp4"}, Case{0, "2", "Camera 2\ncam2.avi"},
                          Case{0, "3", "Camera 3"}, Case{0, "-1", "No camera\n(black)"},
                          Case{0, "10400", "Board of\ncamera 1"}, Case{0, "20201", "Following cut-out\nof camera 2"},
                          Case{0, "10007", "Cut-out 7\nof camera 1"}, Case{1, "ann", "Person\nann"},
                          Case{2, "-1", "Nobody\n(no person)"}, Case{0, "x", "x"}})
        EXPECT_EQ(TFormFloatControls::Describe(c.kind, c.name, files).toStdString(), c.text) << c.name;

    TFormFloatControls window(nullptr, "s_person_mult", {{"ann", 0.5f}}, 2);
    window.SetDescriptions({TFormFloatControls::Describe(2, "ann", files)});
    EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("Label0"))->text(), "Person\nann");
    // One control alone would need only a cell of 84 pixels, so here the title sets the width.
    EXPECT_GE(window.width(), window.fontMetrics().horizontalAdvance(window.windowTitle()) + 100);
}

TEST(FormFloatControls, PositionAndValueArithmetic)
{
    struct Case {
        float value;
        int position;
    };
    // For 0.333 the exact position is 66.7 and 66 is expected: the fraction is cut off, not
    // rounded.
    for (const Case& c : {Case{0.25f, 75}, Case{0.0f, 100}, Case{1.0f, 0}, Case{0.7f, 30}, Case{0.333f, 66}})
        EXPECT_EQ(TFormFloatControls::PositionOfValue(c.value), c.position) << c.value;
    EXPECT_FLOAT_EQ(TFormFloatControls::ValueOfPosition(40), 0.6f);
    EXPECT_FLOAT_EQ(TFormFloatControls::ValueOfPosition(0), 1.0f);
    EXPECT_FLOAT_EQ(TFormFloatControls::ValueOfPosition(100), 0.0f);
}

TEST(FormFloatControls, AMovedSliderChangesTheNextDecision)
{
    TRTEditor editor;
    editor.SetRuleOutput(TPrologBridge::TOutput::Nothing);
    TRTEditor::TResultList results;
    editor.SetResultList(&results);
    rtfixture::AddSource(editor, {1});
    rtfixture::AddSource(editor, {2});
    editor.RuleSources = {MONTAVO_SOURCE_DIR "/tests/ui/data/weights.pl"};
    editor.Initialize(TRTEditor::ModeHalfRT, 40, 0, 0, true, false, 0, 0);

    // As the main window opens it: the controls of c_const, changes into the editor.
    TFormFloatControls window(nullptr, "c_const", editor.ReadRuleConfiguration(0), 0);
    // The window's identifier arrives here as kind, so it must be the same 0 that
    // ReadRuleConfiguration was asked for. The editor is captured by reference and outlives the
    // window, being declared first.
    window.SetChangeHandler([&](TFormFloatControls*, int kind, const std::string& name, float value) {
        editor.WriteRuleConfiguration(kind, name, value);
    });
    ASSERT_TRUE(window.TrackBar(1));
    EXPECT_EQ(window.TrackBar(0)->value(), 75);
    EXPECT_EQ(window.TrackBar(1)->value(), 50);

    editor.Step(true, false);
    ASSERT_FALSE(results.empty());
    // Camera 2 wins with 0.5 against the 0.25 of camera 1.
    EXPECT_EQ(results.front(), "event_output(0, [(camera, 2), (weight, 0.5)]).");
    window.TrackBar(0)->setValue(40);  // camera 1 to 0.6
    editor.Step(true, false);
    // The new weight of 0.6 beats 0.5 at the very next step, 40 ms later, without initializing the
    // editor again.
    EXPECT_EQ(results.front(), "event_output(40, [(camera, 1), (weight, 0.6)]).");
}

}  // namespace
