#pragma once

// Fixtures shared by the application and control tests.

#include <QString>

#include <memory>
#include <vector>

#include "app/Application.h"

namespace apptest {

// An application titled "Tasveri_mivok" whose every box is answered OK
// instead of shown, its text appended to `texts` (which must outlive it).
std::unique_ptr<kar::Application> recordingApplication(std::vector<QString>& texts);

} // namespace apptest
