/*
 * Builds a row of vertical sliders, one per control, and turns each move into a new control value.
 * The constructor gives every slider its index as a property; a move looks that index up, stores
 * the value in the window's own copy of the controls and then calls the handler. Positions run
 * opposite to values, and two static conversions keep the two in step.
 */
#include "ui/unitfloatcontrols.h"

#include <cmath>

#include <QLabel>
#include <QSlider>

namespace {

constexpr int kCellWidth = 45;
constexpr int kLabelHeight = 13;
constexpr int kBarHeight = 60;
constexpr int kMaximum = 100;

// The styles fill a groove from its minimum end, here the top; the value is shown filled from
// the bottom instead (the part between the handle and the maximum).
const char* const kTrackBarStyle =
    "QSlider::groove:vertical { width: 4px; background: #c8c8c8; border-radius: 2px; }"
    "QSlider::sub-page:vertical { background: #c8c8c8; border-radius: 2px; }"
    "QSlider::add-page:vertical { background: #3a86d4; border-radius: 2px; }"
    "QSlider::handle:vertical { height: 8px; margin: 0 -7px; background: #f4f4f4;"
    " border: 1px solid #808080; border-radius: 3px; }";

}  // namespace

TFormFloatControls::TFormFloatControls(QWidget* owner, const QString& caption,
                                       const std::vector<TFloatControl>& controls, int identifier)
    : QDialog(owner), controls_(controls), identifier_(identifier)
{
    setObjectName(QStringLiteral("FormFloatControls"));
    setWindowTitle(caption);
    for (int i = 0; i < static_cast<int>(controls_.size()); i++) {
        auto* bar = new QSlider(Qt::Vertical, this);
        bar->setObjectName(QStringLiteral("TrackBar%1").arg(i));
        bar->setGeometry(kCellWidth * i, kLabelHeight, kCellWidth, kBarHeight);
        bar->setRange(0, kMaximum);
        // Position 0 is the top of the bar, as the values read top 1.0 to bottom 0.0.
        bar->setInvertedAppearance(true);
        bar->setInvertedControls(true);
        bar->setStyleSheet(QString::fromLatin1(kTrackBarStyle));
        // The range has to be set first, because a slider clamps its value to it: a value of 1.5
        // gives -50 and ends at 0. The change signal is connected only afterwards, so filling the
        // window reports nothing and leaves the given value unrounded.
        bar->setValue(PositionOfValue(controls_[i].value));
        bar->setProperty("Tag", i);
        connect(bar, &QSlider::valueChanged, this, [this, bar](int) { TrackBarChange(bar); });
        track_bars_.push_back(bar);

        auto* label = new QLabel(QString::fromStdString(controls_[i].name), this);
        label->setObjectName(QStringLiteral("Label%1").arg(i));
        label->setGeometry(kCellWidth * i, 0, kCellWidth, kLabelHeight);
        label->setAlignment(Qt::AlignCenter);
        labels_.push_back(label);
    }
    setFixedSize(kCellWidth * static_cast<int>(controls_.size()), kLabelHeight + kBarHeight);
}

TFormFloatControls::~TFormFloatControls() = default;

QSlider* TFormFloatControls::TrackBar(int index) const
{
    if (index < 0 || index >= static_cast<int>(track_bars_.size()))
        return nullptr;
    return track_bars_[index];
}

int TFormFloatControls::PositionOfValue(float value)
{
    // 0.25 gives 100 - 25 = 75. Fractions are cut, not rounded: 0.255 gives 74.5, so 74, which
    // reads back as 0.26.
    return static_cast<int>(std::trunc(kMaximum - kMaximum * static_cast<double>(value)));
}

float TFormFloatControls::ValueOfPosition(int position)
{
    return static_cast<float>(kMaximum - position) / kMaximum;
}

void TFormFloatControls::TrackBarChange(QSlider* track_bar)
{
    const int index = track_bar->property("Tag").toInt();
    TFloatControl& control = controls_.at(index);
    // Stored before the handler runs, so Controls() already holds the new value inside it.
    control.value = ValueOfPosition(track_bar->value());
    if (OnChange)
        OnChange(this, identifier_, control.name, control.value);
}
