#pragma once
// The "Input devices" dialog: the media file backends of the device list with check marks, in
// the order a file is tried on them. "Up" and "Down" move the selected line; closing with OK
// gives the checked lines input slots 0, 1, ... in list order (slots 10 and above are not
// stored) and takes the unchecked ones out of the order. The owner then saves the order
// (SaveBackendOrder); Cancel changes nothing.
//
// Shown modally (exec); the list is filled every time the dialog is shown.

#include <functional>

#include <QDialog>

#include "media/devices.h"

class QListWidget;
class QPushButton;

class TFormInputDevices : public QDialog {
    Q_OBJECT
public:
    // Where the dialog reads and writes the order; the default is the program's device list.
    struct TDeviceTable {
        std::function<TAVFileDeviceList()> List = ListDevices;
        std::function<int(int kind)> GetPriority = GetDevicePriority;
        std::function<int(int kind, int slot)> SetPriority = SetDevicePriority;
    };

    explicit TFormInputDevices(QWidget* owner = nullptr);
    TFormInputDevices(QWidget* owner, TDeviceTable table);
    ~TFormInputDevices() override;

    // The controls, named as in the designer (CheckListBox1, Button1 "Up", Button2 "Down",
    // BitBtnOK, BitBtnCancel).
    QListWidget* CheckListBox1 = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
    QPushButton* BitBtnOK = nullptr;
    QPushButton* BitBtnCancel = nullptr;

    void Button1Click();
    void Button2Click();

protected:
    void showEvent(QShowEvent* event) override;
    // Closing with OK stores the order before the dialog goes.
    void done(int result) override;

private:
    void FormShow();
    void FormClose(int result);
    void ExchangeLines(int first, int second);

    TDeviceTable table_;
};
