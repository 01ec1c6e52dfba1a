/*
 * Reads and writes the visible texts of Qt objects by property name. A property the object itself
 * has, declared or dynamic, takes precedence; otherwise a chain of casts picks the getter or
 * setter of its Qt class. Reader and writer test the classes in the same order, so a text goes
 * back to the place it was read from, and a new class belongs in both. An invalid QVariant or
 * false reports that nothing matched.
 */
#include "platform/gui/ControlText.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTextEdit>
#include <QWidget>

#include <cstring>

namespace {

bool Is(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

// The tab widget and index of a tab page.
QTabWidget* TabOf(const QWidget* w, int& index)
{
    // Callers pass the result of a cast, which is null for an action.
    if (!w)
        return nullptr;
    // QTabWidget keeps its pages in an inner stacked widget, so a page's tab widget is its
    // grandparent.
    auto* stack = qobject_cast<QStackedWidget*>(w->parentWidget());
    auto* tabs = stack ? qobject_cast<QTabWidget*>(stack->parentWidget()) : nullptr;
    if (!tabs)
        return nullptr;
    // The index is -1 for a widget of the stack that is no page, and the result is then null.
    index = tabs->indexOf(const_cast<QWidget*>(w));
    return index >= 0 ? tabs : nullptr;
}

bool HasOwnProperty(const QObject* o, const char* name)
{
    // Both lookups are needed because the meta object knows declared properties alone.
    return o->metaObject()->indexOfProperty(name) >= 0 || o->dynamicPropertyNames().contains(QByteArray(name));
}

QStringList SplitLines(const QString& text)
{
    // Splitting an empty string would give one empty line, so an empty text becomes an empty list.
    // Otherwise "a\nb" gives two lines and "a\n" gives "a" and an empty one.
    if (text.isEmpty())
        return {};
    return text.split(QLatin1Char('\n'));
}

}  // namespace

bool HasControlText(const QObject* o, const char* name)
{
    // An empty text is still a valid QVariant, so a control with a blank caption counts as having
    // one.
    return o && ReadControlText(o, name).isValid();
}

QVariant ReadControlText(const QObject* o, const char* name)
{
    if (!o)
        return {};
    // A control of our own that declares the property answers itself.
    if (HasOwnProperty(o, name))
        return o->property(name);
    const auto* w = qobject_cast<const QWidget*>(o);
    const auto* a = qobject_cast<const QAction*>(o);
    if (Is(name, "Hint")) {
        if (w)
            return w->toolTip();
        if (a)
            return a->toolTip();
        return {};
    }
    if (Is(name, "Caption")) {
        // The tab page test comes first because a page may itself be a label or group box, whose
        // own text would otherwise win.
        int tab = -1;
        if (QTabWidget* tabs = TabOf(w, tab))
            return tabs->tabText(tab);
        if (a)
            return a->text();
        if (auto* b = qobject_cast<const QAbstractButton*>(o))
            return b->text();
        if (auto* l = qobject_cast<const QLabel*>(o))
            return l->text();
        if (auto* g = qobject_cast<const QGroupBox*>(o))
            return g->title();
        if (auto* e = qobject_cast<const QLineEdit*>(o))
            return e->text();
        // Windows come last, so a label shown as a window still answers with its text.
        if (w && w->isWindow())
            return w->windowTitle();
        return {};
    }
    if (Is(name, "CaptionItems")) {
        QStringList items;
        if (auto* c = qobject_cast<const QComboBox*>(o)) {
            for (int i = 0; i < c->count(); ++i)
                items << c->itemText(i);
            return items;
        }
        if (auto* l = qobject_cast<const QListWidget*>(o)) {
            for (int i = 0; i < l->count(); ++i)
                items << l->item(i)->text();
            return items;
        }
        return {};
    }
    if (Is(name, "Lines")) {
        if (auto* t = qobject_cast<const QTextEdit*>(o))
            return SplitLines(t->toPlainText());
        if (auto* t = qobject_cast<const QPlainTextEdit*>(o))
            return SplitLines(t->toPlainText());
        return {};
    }
    return {};
}

bool WriteControlText(QObject* o, const char* name, const QVariant& value)
{
    if (!o)
        return false;
    if (HasOwnProperty(o, name))
        return o->setProperty(name, value) || o->metaObject()->indexOfProperty(name) < 0;
    auto* w = qobject_cast<QWidget*>(o);
    auto* a = qobject_cast<QAction*>(o);
    if (Is(name, "Hint")) {
        if (w)
            w->setToolTip(value.toString());
        else if (a)
            a->setToolTip(value.toString());
        else
            return false;
        return true;
    }
    if (Is(name, "Caption")) {
        const QString s = value.toString();
        int tab = -1;
        if (QTabWidget* tabs = TabOf(w, tab))
            tabs->setTabText(tab, s);
        else if (a)
            a->setText(s);
        else if (auto* b = qobject_cast<QAbstractButton*>(o))
            b->setText(s);
        else if (auto* l = qobject_cast<QLabel*>(o))
            l->setText(s);
        else if (auto* g = qobject_cast<QGroupBox*>(o))
            g->setTitle(s);
        else if (auto* e = qobject_cast<QLineEdit*>(o))
            e->setText(s);
        else if (w && w->isWindow())
            w->setWindowTitle(s);
        else
            return false;
        return true;
    }
    if (Is(name, "CaptionItems")) {
        const QStringList items = value.toStringList();
        if (auto* c = qobject_cast<QComboBox*>(o)) {
            // In place: the data attached to existing entries stays.
            for (int i = 0; i < items.size(); ++i) {
                // With three entries and two items, entries 0 and 1 are renamed and entry 2 is
                // removed below; with four items, the fourth is appended.
                if (i < c->count())
                    c->setItemText(i, items[i]);
                else
                    c->addItem(items[i]);
            }
            while (c->count() > items.size())
                c->removeItem(c->count() - 1);
            return true;
        }
        if (auto* l = qobject_cast<QListWidget*>(o)) {
            for (int i = 0; i < items.size(); ++i) {
                if (i < l->count())
                    l->item(i)->setText(items[i]);
                else
                    l->addItem(items[i]);
            }
            // takeItem hands the item over to the caller, so it has to be deleted here.
            while (l->count() > items.size())
                delete l->takeItem(l->count() - 1);
            return true;
        }
        return false;
    }
    if (Is(name, "Lines")) {
        // Reverses SplitLines: an empty list clears the text.
        const QString text = value.toStringList().join(QLatin1Char('\n'));
        if (auto* t = qobject_cast<QTextEdit*>(o))
            t->setPlainText(text);
        else if (auto* t = qobject_cast<QPlainTextEdit*>(o))
            t->setPlainText(text);
        else
            return false;
        return true;
    }
    return false;
}
