/*
 * Builds a titled application whose box hook stores each request's text in the caller's vector and
 * answers Ok.
 */
#include "support_app.h"

namespace apptest {

std::unique_ptr<kar::Application> recordingApplication(std::vector<QString>& texts)
{
    auto app = std::make_unique<kar::Application>();
    app->setTitle("Tasveri_mivok");
    app->setBoxHook([&texts](const kar::BoxRequest& r) {
        texts.push_back(r.text);
        return kar::BoxButton::Ok;
    });
    return app;
}

} // namespace apptest
