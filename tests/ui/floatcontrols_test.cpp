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
    EXPECT_EQ(window.size(), QSize(135, 73));
    EXPECT_EQ(window.minimumSize(), window.maximumSize());  // fixed size
    // A bar's position runs against its value: 100 minus 100 times the value. So 0.25 sits at 75,
    // 1.0 at 0 and 0.0 at 100.
    const int positions[] = {75, 0, 100};
    for (int i = 0; i < 3; i++) {
        QSlider* bar = window.TrackBar(i);
        ASSERT_TRUE(bar);
        EXPECT_EQ(bar->orientation(), Qt::Vertical);
        // Each control takes a column 45 wide, with a label 13 high over a bar of 60. Three
        // columns give the window size of 135 by 73.
        EXPECT_EQ(bar->geometry(), QRect(45 * i, 13, 45, 60));
        EXPECT_EQ(bar->minimum(), 0);
        EXPECT_EQ(bar->maximum(), 100);
        EXPECT_EQ(bar->value(), positions[i]) << i;
        QLabel* label = window.findChild<QLabel*>(QStringLiteral("Label%1").arg(i));
        ASSERT_TRUE(label);
        EXPECT_EQ(label->geometry(), QRect(45 * i, 0, 45, 13));
        EXPECT_EQ(label->text().toStdString(), controls[i].name);
    }
    EXPECT_EQ(window.TrackBar(3), nullptr);

    // Without a handler a move only changes the window's copy.
    window.TrackBar(2)->setValue(90);
    // Position 90 is (100 - 90) / 100 = 0.1. The signal is handled inside setValue, so no event
    // loop has to run first.
    EXPECT_FLOAT_EQ(window.Controls()[2].value, 0.1f);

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
    // Exactly one entry: the move made before the handler was set is not reported afterwards.
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].window, &window);
    EXPECT_EQ(changes[0].identifier, 7);
    EXPECT_EQ(changes[0].name, "1");
    EXPECT_FLOAT_EQ(changes[0].value, 0.6f);
    EXPECT_FLOAT_EQ(window.Controls()[0].value, 0.6f);
    // The top of a bar is 1.0: a key press towards the top raises the value.
    window.TrackBar(1)->setValue(50);
    window.TrackBar(1)->setFocus();
    QTest::keyClick(window.TrackBar(1), Qt::Key_Up);
    // Only the direction is checked, so the size of a key step may change without breaking the
    // test.
    EXPECT_GT(changes.back().value, 0.5f);
}

TEST(FormFloatControls, PositionAndValueArithmetic)
{
    struct Case {
        float value;
        int position;
    };
    // The fraction is dropped, not rounded: 0.333 gives 66.7 and becomes 66. Converting back
    // yields 0.34, so a value does not always survive the round trip.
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
    // The window passes back the identifier it was built with, here 0, which serves as the kind
    // for the editor. The handler refers to the editor, so the editor must outlive the window.
    window.SetChangeHandler([&](TFormFloatControls*, int kind, const std::string& name, float value) {
        editor.WriteRuleConfiguration(kind, name, value);
    });
    ASSERT_TRUE(window.TrackBar(1));
    EXPECT_EQ(window.TrackBar(0)->value(), 75);
    EXPECT_EQ(window.TrackBar(1)->value(), 50);

    editor.Step(true, false);
    ASSERT_FALSE(results.empty());
    // Camera 2 wins with 0.5 against 0.25 for camera 1.
    EXPECT_EQ(results.front(), "event_output(0, [(camera, 2), (weight, 0.5)]).");
    window.TrackBar(0)->setValue(40);  // camera 1 to 0.6
    editor.Step(true, false);
    // The raised 0.6 now beats 0.5, so the choice turns to camera 1. The front of the list must
    // hold the newest decision: its time has moved from 0 to 40, one step of 40 ms.
    EXPECT_EQ(results.front(), "event_output(40, [(camera, 1), (weight, 0.6)]).");
}

}  // namespace
