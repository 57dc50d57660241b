#include "app/Form.h"

#include <QCloseEvent>

#include "app/Application.h"

namespace kar {

Form::Form(QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags | Qt::Window)
{
}

Form::~Form()
{
    if (Application* app = Application::instance())
        app->removeForm(this);
}

DataSource* Form::findDataSource(const QString& /*name*/)
{
    return nullptr;
}

void Form::showAndRaise()
{
    if (isMinimized())
        setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

void Form::closeEvent(QCloseEvent* event)
{
    bool accepted = false;
    if (Application* app = Application::instance()) {
        app->guard([&] { accepted = canClose(); });
    } else {
        try {
            accepted = canClose();
        } catch (...) {
            accepted = false;
        }
    }
    if (!accepted) {
        event->ignore();
        return;
    }
    event->accept();
    if (Application* app = Application::instance())
        app->formClosed(this);
}

} // namespace kar
