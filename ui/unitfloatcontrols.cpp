/*
 * Builds a row of cells, each with a label, a vertical slider and a value text, for a copied list
 * of controls. The vectors of controls, sliders, labels and values run in parallel, and each
 * slider carries its index, which ties a move to its control. A move turns the position into a
 * weight, stores it, updates the text and then calls the handler. Describe only makes label texts;
 * SetDescriptions puts such texts on the cells.
 */
#include "ui/unitfloatcontrols.h"

#include <algorithm>
#include <cmath>

#include <QLabel>
#include <QSlider>

namespace {

constexpr int kCellWidth = 84;
constexpr int kLabelHeight = 30;  // two lines: what the slider weighs
constexpr int kBarHeight = 60;
constexpr int kValueHeight = 15;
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
        // Turns keys and wheel round as well, so that Up still moves the handle up, towards 1.0.
        bar->setInvertedControls(true);
        bar->setStyleSheet(QString::fromLatin1(kTrackBarStyle));
        // Set before the signal is connected, so filling the window reports no change. The slider
        // limits its position to 0 to 100, while controls_ keeps the exact value given until the
        // first move.
        bar->setValue(PositionOfValue(controls_[i].value));
        bar->setProperty("Tag", i);
        connect(bar, &QSlider::valueChanged, this, [this, bar](int) { TrackBarChange(bar); });
        track_bars_.push_back(bar);

        auto* label = new QLabel(QString::fromStdString(controls_[i].name), this);
        label->setObjectName(QStringLiteral("Label%1").arg(i));
        label->setGeometry(kCellWidth * i, 0, kCellWidth, kLabelHeight);
        label->setAlignment(Qt::AlignCenter);
        label->setToolTip(QStringLiteral("%1 = %2").arg(caption, QString::fromStdString(controls_[i].name)));
        labels_.push_back(label);

        auto* value = new QLabel(this);
        value->setObjectName(QStringLiteral("Value%1").arg(i));
        value->setGeometry(kCellWidth * i, kLabelHeight + kBarHeight, kCellWidth, kValueHeight);
        value->setAlignment(Qt::AlignCenter);
        values_.push_back(value);
        // Must follow the push_back above, because ShowValue looks the text up by index.
        ShowValue(i);
    }
    // Wide enough for the title, which the window manager would otherwise cut.
    const int title_width = fontMetrics().horizontalAdvance(caption) + 120;
    // The wider need wins: three cells take 252 pixels, but a title of 150 pixels asks for 270.
    setFixedSize(std::max(kCellWidth * static_cast<int>(controls_.size()), title_width),
                 kLabelHeight + kBarHeight + kValueHeight);
}

void TFormFloatControls::SetDescriptions(const std::vector<QString>& texts)
{
    for (size_t i = 0; i < labels_.size() && i < texts.size(); ++i)
        if (!texts[i].isEmpty()) {
            QLabel* label = labels_[i];
            // The first line is cut at its right end, the remainder in the middle, so a long file
            // name keeps its beginning and its extension. The tooltip below keeps the full text.
            label->setText(label->fontMetrics().elidedText(texts[i].section('\n', 0, 0), Qt::ElideRight, kCellWidth - 4) +
                           (texts[i].contains('\n') ? "\n" + label->fontMetrics().elidedText(
                                                              texts[i].section('\n', 1), Qt::ElideMiddle, kCellWidth - 4)
                                                        : QString()));
            label->setToolTip(texts[i]);
        }
}

QString TFormFloatControls::Describe(int kind, const std::string& name, const std::vector<std::string>& camera_files)
{
    if (kind != 0)
        return name == "-1" ? QStringLiteral("Nobody\n(no person)") : QStringLiteral("Person\n%1").arg(QString::fromStdString(name));
    bool ok = false;
    const long id = QString::fromStdString(name).toLong(&ok);
    // A camera name that isn't a number is shown as it stands.
    if (!ok)
        return QString::fromStdString(name);
    if (id < 0)
        return QStringLiteral("No camera\n(black)");
    // Gives the file name without its folder, accepting both kinds of slash. A number outside the
    // list or an empty entry gives an empty text, and the label is then just "Camera 2".
    auto file = [&](long camera) {
        if (camera < 0 || size_t(camera) >= camera_files.size() || camera_files[size_t(camera)].empty())
            return QString();
        const std::string& path = camera_files[size_t(camera)];
        const size_t slash = path.find_last_of("/\\");
        return QString::fromStdString(slash == std::string::npos ? path : path.substr(slash + 1));
    };
    if (id < 10000) {
        const QString f = file(id);
        return QStringLiteral("Camera %1").arg(id) + (f.isEmpty() ? QString() : "\n" + f);
    }
    // Virtual cameras: the camera's number times 10000 plus the cut-out's own id.
    const long camera = id / 10000, own = id % 10000;
    // For example, 20405 splits into camera 2 and id 405, a board; 30250 is a following cut-out of
    // camera 3; 10007 falls through to "Cut-out 7 of camera 1".
    if (own >= 400 && own <= 499)
        return QStringLiteral("Board of\ncamera %1").arg(camera);
    if (own >= 200 && own <= 299)
        return QStringLiteral("Following cut-out\nof camera %1").arg(camera);
    return QStringLiteral("Cut-out %1\nof camera %2").arg(own).arg(camera);
}

void TFormFloatControls::ShowValue(int index)
{
    values_.at(size_t(index))->setText(QString::number(double(controls_.at(size_t(index)).value), 'f', 2));
}

TFormFloatControls::~TFormFloatControls() = default;

QSlider* TFormFloatControls::TrackBar(int index) const
{
    if (index < 0 || index >= static_cast<int>(track_bars_.size()))
        return nullptr;
    return track_bars_[index];
}

// The scale runs downwards: 0.75 gives position 25. Fractions are cut off, so 0.125 gives 87.5 and
// then 87, which ValueOfPosition reads back as 0.13.
int TFormFloatControls::PositionOfValue(float value)
{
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
    // Stored before the handler runs, so a handler that reads Controls() already finds the new
    // value.
    control.value = ValueOfPosition(track_bar->value());
    ShowValue(index);
    if (OnChange)
        OnChange(this, identifier_, control.name, control.value);
}
