/*
 * Makes the panel report itself to assistive technology as a pane: the first Panel constructed
 * installs an accessibility factory for the whole application, and that factory answers for this
 * class alone.
 */
#include "controls/Panel.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace kar {
namespace {

QAccessibleInterface* panelAccessible(const QString& className, QObject* object)
{
    if (object && object->isWidgetType() && className == QLatin1String("kar::Panel"))
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Pane);
    return nullptr;
}

} // namespace

Panel::Panel(QWidget* parent) : QFrame(parent)
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(panelAccessible);
        return true;
    }();
    (void)factoryInstalled;
}

} // namespace kar
