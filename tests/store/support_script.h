#pragma once

// A small script of dataset actions, so that tables of cases can state a
// sequence of navigator presses and edits in one string.

#include "data/DataSet.h"

#include <sstream>
#include <stdexcept>
#include <string>

namespace storetest {

// Runs the actions of `script`, separated by blanks: first prior next last
// edit insert post cancel delete refresh, and set:<field>=<value> (no blanks
// in the value; "_" stands for a blank).
inline void run(kar::DataSet& ds, const std::string& script)
{
    std::istringstream in(script);
    std::string a;
    while (in >> a) {
        if (a == "first") ds.first();
        else if (a == "prior") ds.prior();
        else if (a == "next") ds.next();
        else if (a == "last") ds.last();
        else if (a == "edit") ds.edit();
        else if (a == "insert") ds.insert();
        else if (a == "post") ds.post();
        else if (a == "cancel") ds.cancel();
        else if (a == "delete") ds.remove();
        else if (a == "refresh") ds.refresh();
        else if (a.rfind("set:", 0) == 0) {
            const size_t eq = a.find('=');
            std::string value = a.substr(eq + 1);
            for (char& c : value)
                if (c == '_')
                    c = ' ';
            ds.fieldByName(a.substr(4, eq - 4)).setAsString(value);
        } else
            throw std::invalid_argument("unknown action " + a);
    }
}

inline const char* stateName(kar::DataSetState s)
{
    switch (s) {
    case kar::DataSetState::Inactive: return "closed";
    case kar::DataSetState::Browse: return "browse";
    case kar::DataSetState::Edit: return "edit";
    case kar::DataSetState::Insert: return "insert";
    }
    return "?";
}

} // namespace storetest
