#pragma once
// Shims for what the windowing toolkit of the designer gave and Qt has in other shapes: the
// radio group, file dialogs set as the designer sets them, the busy cursor, and a watch on a
// window's close box.

#include <functional>
#include <vector>

#include <QGroupBox>
#include <QObject>
#include <QString>
#include <QStringList>

class QRadioButton;
class QWidget;

// The toolkit's radio group: a titled box of exclusive choices with the selected item's index.
class TRadioGroup : public QGroupBox {
    Q_OBJECT
public:
    TRadioGroup(const QString& caption, const QStringList& items, QWidget* parent);
    // -1 when none is selected.
    int ItemIndex() const;
    void SetItemIndex(int index);
    QRadioButton* Item(int index) const;
    // Called when the user picks an item (what escapes it is the caller's to catch).
    std::function<void()> OnClick;

private:
    std::vector<QRadioButton*> items_;
};

// A file dialog as the designer sets it: a filter in the toolkit's "text|pattern" form, the
// default extension, and the file chosen last.
struct TFileDialogSettings {
    QString Filter;
    QString DefaultExt;
    bool Save = false;
    QString InitialDir;
    QString FileName;
};

// Shows a dialog of these settings; the file chosen (also kept as settings.FileName), or
// empty when cancelled.
QString ExecuteFileDialog(QWidget* parent, TFileDialogSettings& settings);

// The busy cursor for the life of the object.
class TBusyCursor {
public:
    TBusyCursor();
    ~TBusyCursor();
    TBusyCursor(const TBusyCursor&) = delete;
    TBusyCursor& operator=(const TBusyCursor&) = delete;
};

// Calls on_close whenever the window it is installed on (as an event filter) is closed by
// its own close box; the window goes on closing.
class TCloseWatcher : public QObject {
public:
    TCloseWatcher(QObject* parent, std::function<void(QWidget&)> on_close);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void(QWidget&)> on_close_;
};
