#include "data/Engine.h"

#include "base/Translate.h"

namespace kar::detail {

std::string changedByAnotherUser()
{
    return translate("Store", "The row was changed or deleted by another user since it was read");
}

} // namespace kar::detail
