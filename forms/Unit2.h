#pragma once

#include <memory>

#include "app/Form.h"
#include "data/Connection.h"
#include "data/DataSet.h"
#include "data/DataSource.h"

namespace Ui { class TFInputKaryawan; }

// The entry window for a new employee. It also owns the employee store: the
// connection, the table, the data source the browser binds to, the insert
// command and a dataset that is never opened.
class TFInputKaryawan : public kar::Form {
    Q_OBJECT
public:
    explicit TFInputKaryawan(QWidget* parent = nullptr);
    ~TFInputKaryawan() override;

    kar::DataSource* findDataSource(const QString& name) override;

    // Store components, declared in the order they open.
    kar::Connection data{"data"};
    kar::Table tbkaryawan{"tbkaryawan"};
    kar::QueryDataSet ADODataSet1{"ADODataSet1"};
    kar::Command ADOCommand1{"ADOCommand1"};
    kar::DataSource dskar{"dskar"};

    std::unique_ptr<Ui::TFInputKaryawan> ui;

private:
    void loadStore();
};

extern TFInputKaryawan* FInputKaryawan;
