#pragma once

#include <memory>

#include "app/Form.h"
#include "controls/Timer.h"

namespace Ui { class TFKaryawan; }

// The browser window, the program's main window: the current employee in
// four data-aware edit boxes beside the photo, the record navigator, and
// "Karyawan Baru" for the entry window. Its controls are bound to
// FInputKaryawan.dskar by name once the entry window exists; Timer1 keeps the
// photo in step with the row shown.
class TFKaryawan : public kar::Form {
    Q_OBJECT
public:
    explicit TFKaryawan(QWidget* parent = nullptr);
    ~TFKaryawan() override;

    // Shows the entry window and brings it to the front; resets nothing.
    void Button1Click(QObject* Sender);
    // The photo follower: loads the current row's photo while the number
    // shown sorts after "0", and stops itself otherwise.
    void Timer1Timer(QObject* Sender);

    // The components of the window definition (Label1 ... Button1).
    std::unique_ptr<Ui::TFKaryawan> ui;
    // Interval 1000 ms, enabled from the window's creation.
    kar::Timer Timer1{this};

protected:
    // Closing posts unposted changes first, as leaving the row would; when
    // that post fails the window stays open with the row in edit.
    bool canClose() override;
};

extern TFKaryawan* FKaryawan;
