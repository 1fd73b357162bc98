/*
 * Shows a window next to another, computing its position once and remembering that in the caller's
 * flag.
 */
#include "app/showbeside.h"

#include <QScreen>
#include <QWidget>

#include "shell/beside.h"

void ShowWindowBeside(QWidget* window, QWidget* beside, bool& placed, int narrowest) {
    // Without a neighbour the flag stays unset, so a later call that has one still places the
    // window.
    if (!placed && beside) {
        placed = true;
        // To the right of the main window, else to its left, else over it.
        const QRect f = beside->frameGeometry();
        const TScreenRect main{f.x(), f.y(), f.width(), f.height()};
        // With no screen to ask, the area is just the window's own size, right of the gap.
        TScreenRect screen{main.right() + kBesideGap, main.top, window->width(),
                           window->height()};  // none known
        if (QScreen* s = beside->screen()) {
            const QRect a = s->availableGeometry();
            screen = {a.x(), a.y(), a.width(), a.height()};
        }
        const TScreenRect at = PlaceBeside(
            main, {window->x(), window->y(), window->width(), window->height()}, screen, narrowest);
        if (at.width != window->width()) window->resize(at.width, window->height());
        window->move(at.left, at.top);
    }
    window->show();
    window->raise();
    window->activateWindow();
}
