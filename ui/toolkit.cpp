/*
 * Gives Qt widgets the call shapes of another toolkit, in pieces that don't depend on each other.
 * The radio group maps its checked button to an index and passes user clicks to a callback. The
 * file dialog is built afresh from a settings struct and writes the choice back, so the next call
 * can open in the same folder.
 */
#include "ui/toolkit.h"

#include <QApplication>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QRadioButton>

namespace {

// The toolkit's "text|pattern|text|pattern" filter as Qt's "text (pattern);;...".
QString QtFilter(const QString& filter)
{
    const QStringList parts = filter.split('|');
    QStringList filters;
    // Takes the parts in pairs and drops an odd one at the end: "Video|*.avi;*.mp4" becomes "Video
    // (*.avi *.mp4)".
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        filters << parts[i] + " (" + QString(parts[i + 1]).replace(';', ' ') + ")";
    return filters.join(";;");
}

}  // namespace

TRadioGroup::TRadioGroup(const QString& caption, const QStringList& items, QWidget* parent)
    : QGroupBox(caption, parent)
{
    for (qsizetype i = 0; i < items.size(); ++i) {
        auto* item = new QRadioButton(items[i], this);
        item->setGeometry(8, 18 + int(i) * 20, 180, 20);
        // Qt emits clicked for the user's picks but not for setChecked, so SetItemIndex never runs
        // OnClick.
        connect(item, &QRadioButton::clicked, this, [this] {
            if (OnClick)
                OnClick();
        });
        items_.push_back(item);
    }
}

int TRadioGroup::ItemIndex() const
{
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i]->isChecked())
            return int(i);
    return -1;
}

void TRadioGroup::SetItemIndex(int index)
{
    // As the toolkit does: values beyond the items select the last one, below 0 none.
    if (index >= int(items_.size()))
        index = int(items_.size()) - 1;
    // An empty group ends here too, since the limit above turns index 0 into -1.
    if (index < 0) {
        for (QRadioButton* item : items_) {
            // Qt won't uncheck the checked button of an exclusive group, so exclusivity is lifted
            // while it is cleared.
            item->setAutoExclusive(false);
            item->setChecked(false);
            item->setAutoExclusive(true);
        }
        return;
    }
    items_[size_t(index)]->setChecked(true);
}

QRadioButton* TRadioGroup::Item(int index) const
{
    return index >= 0 && index < int(items_.size()) ? items_[size_t(index)] : nullptr;
}

QString ExecuteFileDialog(QWidget* parent, TFileDialogSettings& settings)
{
    QFileDialog dialog(parent);
    dialog.setNameFilter(QtFilter(settings.Filter));
    dialog.setDefaultSuffix(settings.DefaultExt);
    dialog.setAcceptMode(settings.Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(settings.Save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (!settings.InitialDir.isEmpty())
        dialog.setDirectory(settings.InitialDir);
    else if (!settings.FileName.isEmpty())
        dialog.setDirectory(QFileInfo(settings.FileName).absolutePath());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    settings.FileName = dialog.selectedFiles().first();
    return settings.FileName;
}


TBusyCursor::TBusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }

TBusyCursor::~TBusyCursor() { QApplication::restoreOverrideCursor(); }

TCloseWatcher::TCloseWatcher(QObject* parent, std::function<void(QWidget&)> on_close)
    : QObject(parent), on_close_(std::move(on_close))
{
}

bool TCloseWatcher::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Close && watched->isWidgetType() && on_close_)
        on_close_(*static_cast<QWidget*>(watched));
    // False lets the event travel on, so the window still closes.
    return false;
}
