#pragma once

#include <memory>

#include "app/Form.h"
#include "data/Connection.h"
#include "data/DataSet.h"
#include "data/DataSource.h"
#include "dialogs/OpenPictureDialog.h"

namespace Ui { class TFInputKaryawan; }

// The entry window for a new employee. It also owns the employee store: the
// connection, the table, the data source the browser binds to, the insert
// command and a dataset that is never opened.
//
// An ordinary top-level window beside the browser (start-up keeps it off the
// taskbar). Closing it only hides it, keeping the texts, the photo and the
// chosen file name.
class TFInputKaryawan : public kar::Form {
    Q_OBJECT
public:
    explicit TFInputKaryawan(QWidget* parent = nullptr);
    ~TFInputKaryawan() override;

    kar::DataSource* findDataSource(const QString& name) override;

    // The connection string and the table of the employee store, for
    // start-up to open them ahead (kar::ConnectionPrefetch).
    static const char* storeConnectionString();
    static const char* storeTable() { return "tbkaryawan"; }

    // Adds the employee typed here through ADOCommand1, then reopens the
    // table (it stands on its first row), clears the three edit boxes and
    // returns to the browser. Throws what the store throws, the entry
    // window keeping its texts; a table left closed by a failure is opened
    // again by the next save first. An employee saved while the list could
    // not be reopened completes the save and is reported afterwards.
    void BtsaveClick(QObject* Sender);
    // Clears Edit1, Edit2 and Edit3 (not the gender text, the photo or the
    // chosen file name), hides this window and brings the browser forward.
    void BtbatalClick(QObject* Sender);
    // Lets the user pick a photo and shows it in Image1. A confirmed file
    // that does not load throws; the dialog's file name is already that
    // path and Image1 keeps its previous picture.
    void btloadClick(QObject* Sender);

    // Store components, declared in the order they open.
    kar::Connection data{"data"};
    kar::Table tbkaryawan{"tbkaryawan"};
    kar::QueryDataSet ADODataSet1{"ADODataSet1"};
    kar::Command ADOCommand1{"ADOCommand1"};
    kar::DataSource dskar{"dskar"};

    // The visible controls of the window definition (Label1 ... btload).
    std::unique_ptr<Ui::TFInputKaryawan> ui;
    // The photo dialog; its file name is the photo path that Save stores.
    kar::OpenPictureDialog OpenPictureDialog1{this};

private:
    void loadStore();
};

extern TFInputKaryawan* FInputKaryawan;
