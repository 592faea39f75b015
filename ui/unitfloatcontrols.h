#pragma once
// A slider window for one kind of rule controls (camera weights, person weights or person
// multipliers): one vertical slider and its label per control, the top of a slider meaning
// 1.0 and the bottom 0.0. Every move is reported through the change handler, which the main
// window points at the editor's WriteRuleConfiguration, so the next decisions use it.
//
// Each slider is labelled with what it weighs (SetDescriptions, else the control's own name)
// and shows its value under it. The window is fixed-size, wide enough for its title. Its
// placement is the owner's.

#include <functional>
#include <string>
#include <vector>

#include <QDialog>
#include <QString>

#include "editor/prologbridge.h"

class QLabel;
class QSlider;

class TFormFloatControls : public QDialog {
    Q_OBJECT
public:
    using TFloatControl = TPrologBridge::TFloatControl;
    // Called as handler(window, identifier, control name, new value).
    using TChangeHandler =
        std::function<void(TFormFloatControls* window, int identifier, const std::string& name, float value)>;

    // controls are copied; identifier comes back with every change (the main window passes
    // the kind: 0 c_const, 1 p_const, 2 s_person_mult).
    TFormFloatControls(QWidget* owner, const QString& caption, const std::vector<TFloatControl>& controls,
                       int identifier);
    ~TFormFloatControls() override;

    // What each control weighs, in the controls' order ("Camera 2\ncam2.mp4", "Person ann");
    // a missing or empty text keeps the control's name.
    void SetDescriptions(const std::vector<QString>& texts);
    // The text for a control of a kind: cameras by number (with their file's name from
    // camera_files, index = number), cut-outs and boards of a camera by their virtual id
    // (camera x 10000 + id), -1 as no camera; persons by name.
    static QString Describe(int kind, const std::string& name, const std::vector<std::string>& camera_files);

    // Empty at creation; an empty handler reports nothing.
    void SetChangeHandler(TChangeHandler handler) { OnChange = std::move(handler); }

    int Identifier() const { return identifier_; }
    // The controls with the values the sliders last gave them.
    const std::vector<TFloatControl>& Controls() const { return controls_; }
    // The slider of control index (0 = first), for the owner and tests; null out of range.
    QSlider* TrackBar(int index) const;

    // Slider position of a value and value of a position (range 0 to 100, 0 at the top).
    static int PositionOfValue(float value);
    static float ValueOfPosition(int position);

private:
    void TrackBarChange(QSlider* track_bar);

    std::vector<TFloatControl> controls_;
    int identifier_ = 0;
    TChangeHandler OnChange;
    std::vector<QSlider*> track_bars_;
    std::vector<QLabel*> labels_;
    std::vector<QLabel*> values_;
    void ShowValue(int index);
};
