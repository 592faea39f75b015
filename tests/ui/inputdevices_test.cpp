// The input-device dialog: the order shown, "Up" and "Down", and what OK and Cancel store.

#include "ui/unitinputdevices.h"

#include <gtest/gtest.h>

#include <array>

#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

// A device list of its own with the real one's slot rules, so any number of devices can be
// shown.
struct TFakeDevices {
    TAVFileDeviceList devices;
    // Indexed by slot: each entry holds the kind of the device tried at that place, or -1 for a
    // free slot.
    std::array<int, kDeviceSlots> table;
    // Counts the calls of Set, including those that change nothing, so a test can tell no writing
    // from writing the same values.
    int writes = 0;

    explicit TFakeDevices(int count)
    {
        for (int i = 0; i < count; i++)
            devices.push_back({i, "Device " + std::to_string(i)});
        table.fill(-1);
    }
    // Searches the table backwards from kind to slot, which gives a clear answer only while a kind
    // stands in one slot at most. Set keeps it so.
    int Get(int kind) const
    {
        for (int s = 0; s < kDeviceSlots; s++)
            if (table[s] == kind)
                return s;
        return -1;
    }
    int Set(int kind, int slot)
    {
        writes++;
        // The old slot is freed before the new one is filled, so a device never stands in two. A
        // slot out of range, such as -1, therefore just removes the device. A device that held the
        // new slot is overwritten and ends up without one.
        const int old = Get(kind);
        if (old >= 0)
            table[old] = -1;
        if (slot >= 0 && slot < kDeviceSlots)
            table[slot] = kind;
        // The result is the slot left behind, or kDeviceSlots, one past the last slot, when the
        // device had none.
        return old >= 0 ? old : kDeviceSlots;
    }
    TFormInputDevices::TDeviceTable Table()
    {
        // The functions capture this, so the object must outlive the dialog that uses them; the
        // tests declare it first.
        return {[this] { return devices; }, [this](int kind) { return Get(kind); },
                [this](int kind, int slot) { return Set(kind, slot); }};
    }
};

std::vector<std::string> Lines(const TFormInputDevices& dialog)
{
    std::vector<std::string> lines;
    for (int i = 0; i < dialog.CheckListBox1->count(); i++) {
        const QListWidgetItem* item = dialog.CheckListBox1->item(i);
        // A line reads like "[x] Device 2 #2": the check mark, the text shown and the device's
        // kind, which the item carries as user data and which stays with it when lines move.
        lines.push_back((item->checkState() == Qt::Checked ? "[x] " : "[ ] ") + item->text().toStdString() + " #" +
                        std::to_string(item->data(Qt::UserRole).toInt()));
    }
    return lines;
}

// Runs the dialog modally, doing act while it is shown; returns exec's result.
int RunDialog(TFormInputDevices& dialog, const std::function<void()>& act)
{
    // The call waits in the event queue until exec runs its loop. As exec blocks until the dialog
    // closes, act has to end by clicking OK or Cancel, or the test hangs.
    QTimer::singleShot(0, &dialog, act);
    return dialog.exec();
}

TEST(FormInputDevices, ShowsTheUsedDevicesInTryOrderFirst)
{
    TFakeDevices devices(4);
    // Slot 0 holds device 2 and slot 1 device 0, so these two lead in that order. Devices 1 and 3
    // have no slot and follow unchecked, in the order of the device list.
    devices.table = {2, 0, -1, -1, -1, -1, -1, -1, -1, -1};
    TFormInputDevices dialog(nullptr, devices.Table());
    EXPECT_EQ(dialog.windowTitle(), "Input devices");
    EXPECT_EQ(dialog.Button1->text(), "Up");
    EXPECT_EQ(dialog.Button2->text(), "Down");
    std::vector<std::string> shown;
    RunDialog(dialog, [&] {
        shown = Lines(dialog);
        dialog.BitBtnCancel->click();
    });
    EXPECT_EQ(shown, (std::vector<std::string>{"[x] Device 2 #2", "[x] Device 0 #0", "[ ] Device 1 #1",
                                               "[ ] Device 3 #3"}));
}

TEST(FormInputDevices, UpAndDownMoveTheSelectedLineButNotPastTheEnds)
{
    TFakeDevices devices(3);
    devices.table = {0, 1, 2, -1, -1, -1, -1, -1, -1, -1};
    TFormInputDevices dialog(nullptr, devices.Table());
    std::vector<std::vector<std::string>> seen;
    const int result = RunDialog(dialog, [&] {
        dialog.CheckListBox1->setCurrentRow(0);
        dialog.Button1->click();  // first line: nothing
        seen.push_back(Lines(dialog));
        dialog.CheckListBox1->setCurrentRow(2);
        dialog.Button2->click();  // last line: nothing
        seen.push_back(Lines(dialog));
        dialog.CheckListBox1->item(2)->setCheckState(Qt::Unchecked);
        dialog.Button1->click();  // the unchecked line moves up with its mark
        // The selection goes with the moved line, so repeated clicks carry the same device
        // further.
        EXPECT_EQ(dialog.CheckListBox1->currentRow(), 1);
        seen.push_back(Lines(dialog));
        dialog.CheckListBox1->setCurrentRow(0);
        dialog.Button2->click();
        EXPECT_EQ(dialog.CheckListBox1->currentRow(), 1);
        seen.push_back(Lines(dialog));
        dialog.BitBtnOK->click();
    });
    EXPECT_EQ(result, QDialog::Accepted);
    const std::vector<std::string> start = {"[x] Device 0 #0", "[x] Device 1 #1", "[x] Device 2 #2"};
    EXPECT_EQ(seen[0], start);
    EXPECT_EQ(seen[1], start);
    EXPECT_EQ(seen[2], (std::vector<std::string>{"[x] Device 0 #0", "[ ] Device 2 #2", "[x] Device 1 #1"}));
    EXPECT_EQ(seen[3], (std::vector<std::string>{"[ ] Device 2 #2", "[x] Device 0 #0", "[x] Device 1 #1"}));
    // OK: checked lines in order get table 0, 1, ...; the unchecked one none.
    EXPECT_EQ(devices.Get(0), 0);
    EXPECT_EQ(devices.Get(1), 1);
    EXPECT_EQ(devices.Get(2), -1);
}

TEST(FormInputDevices, CancelChangesNothingAndOkWithNothingCheckedClearsAll)
{
    TFakeDevices devices(3);
    devices.table = {1, 0, 2, -1, -1, -1, -1, -1, -1, -1};
    const auto before = devices.table;
    TFormInputDevices dialog(nullptr, devices.Table());
    RunDialog(dialog, [&] {
        dialog.CheckListBox1->setCurrentRow(0);
        dialog.Button2->click();
        dialog.CheckListBox1->item(0)->setCheckState(Qt::Unchecked);
        dialog.BitBtnCancel->click();
    });
    EXPECT_EQ(devices.table, before);
    // An equal table alone could also come from writing the old values back; the count shows that
    // Cancel does not write at all.
    EXPECT_EQ(devices.writes, 0);

    RunDialog(dialog, [&] {
        for (int i = 0; i < dialog.CheckListBox1->count(); i++)
            dialog.CheckListBox1->item(i)->setCheckState(Qt::Unchecked);
        // With no line checked there is no slot to give out, so OK must actively take each device
        // out of the table.
        dialog.BitBtnOK->click();
    });
    for (int kind = 0; kind < 3; kind++)
        EXPECT_EQ(devices.Get(kind), -1) << kind;
}

TEST(FormInputDevices, TwelveCheckedDevicesStoreTen)
{
    // Two devices more than the table of ten has slots.
    TFakeDevices devices(12);
    devices.table = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    TFormInputDevices dialog(nullptr, devices.Table());
    RunDialog(dialog, [&] {
        // Devices 10 and 11 come unchecked (in no slot); check them and put them first.
        for (int i = 10; i < 12; i++)
            dialog.CheckListBox1->item(i)->setCheckState(Qt::Checked);
        // Each round lifts device 10 by one line and then device 11 behind it. In the first,
        // device 10 goes from row 10 to 9 and device 11 from 11 to 10; after ten rounds they are
        // on rows 0 and 1. The row is set before each click because the two lines take turns.
        for (int moves = 0; moves < 10; moves++) {
            dialog.CheckListBox1->setCurrentRow(10 - moves);
            dialog.Button1->click();
            dialog.CheckListBox1->setCurrentRow(11 - moves);
            dialog.Button1->click();
        }
        dialog.BitBtnOK->click();
    });
    // All twelve lines are checked, but the slots run out after device 7, so devices 8 and 9 lose
    // the places they had.
    EXPECT_EQ(devices.table, (std::array<int, kDeviceSlots>{10, 11, 0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(devices.Get(8), -1);
    EXPECT_EQ(devices.Get(9), -1);
}

TEST(FormInputDevices, OkReordersTheProgramsDeviceList)
{
    // The real list: FFmpeg first, the rest unused; the next file is tried in that order.
    const TAVFileDeviceList list = ListDevices();
    ASSERT_GE(list.size(), 3u);
    // Holds the places in the order of list, so that the loop at the end can give each device its
    // own back. This test changes the program's real table, which other tests share.
    std::vector<int> old;
    for (const TAVFileDevice& device : list)
        old.push_back(GetDevicePriority(device.Kind));
    TFormInputDevices dialog;
    RunDialog(dialog, [&] {
        // No line gets checked here, so device 2 must already come checked to end up in slot 0.
        for (int i = 0; i < dialog.CheckListBox1->count(); i++)
            if (dialog.CheckListBox1->item(i)->data(Qt::UserRole).toInt() != 2)
                dialog.CheckListBox1->item(i)->setCheckState(Qt::Unchecked);
        dialog.BitBtnOK->click();
    });
    EXPECT_EQ(GetDevicePriority(2), 0);
    EXPECT_EQ(GetDevicePriority(0), -1);
    EXPECT_EQ(GetDevicePriority(1), -1);
    // The checks above are EXPECTs, which do not leave the test on failure, so the old order is
    // restored in either case.
    for (std::size_t i = 0; i < list.size(); i++)
        SetDevicePriority(list[i].Kind, old[i]);
}

// The real list's lines, each whole in the list with its check box, the first one included.
TEST(FormInputDevices, EveryLineIsShownWhole)
{
    TFormInputDevices dialog;
    RunDialog(dialog, [&] {
        // Measured while the dialog is shown, when the layout has given the list its final size. A
        // line that could be reached only by scrolling would lie partly or wholly outside this
        // rectangle.
        const QRect view = dialog.CheckListBox1->viewport()->rect();
        const QFontMetrics metrics(dialog.CheckListBox1->font());
        for (int i = 0; i < dialog.CheckListBox1->count(); i++) {
            QListWidgetItem* item = dialog.CheckListBox1->item(i);
            const QRect line = dialog.CheckListBox1->visualItemRect(item);
            EXPECT_TRUE(view.contains(line)) << item->text().toStdString();
            // The text after the check box fits in the line.
            EXPECT_LE(metrics.horizontalAdvance(item->text()) + 24, line.width()) << item->text().toStdString();
        }
        dialog.BitBtnCancel->click();
    });
}

}  // namespace
