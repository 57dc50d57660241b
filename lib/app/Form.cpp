#include "app/Form.h"

#include <algorithm>

#include <QCloseEvent>
#include <QLabel>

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

void Form::applyDefinitionFont(std::initializer_list<QLabel*> labels)
{
    QFont face = font();
    face.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                      QStringLiteral("Arial"), QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                      QStringLiteral("Helvetica"), QStringLiteral("Nimbus Sans")});
    setFont(face);
    for (QLabel* label : labels) {
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        const QSize hint = label->sizeHint();
        label->resize(std::max(label->width(), hint.width()), std::max(label->height(), hint.height()));
    }
}

} // namespace kar
