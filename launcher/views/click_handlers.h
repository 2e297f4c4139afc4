#pragma once
// The root view's header clicks. Each handler holds only a weak handle to
// the view: a click that arrives after the view is gone does nothing.
#include <QPointer>

namespace olvane_launcher {

class LibraryView;

// "Sign out": asks "Sign out of the launcher?" on the view's window and, when
// "Sign out" is chosen, signs out on the run time (detached). The view is not
// touched: the sign-out's change notice redraws it with the sign-in card.
void sign_out_clicked(QPointer<LibraryView> view);

// "Restart to update the launcher to {}": swaps the staged update in, starts
// it and quits; a failure's text goes to the view's error (the header's
// notice) and the view redraws.
void restart_clicked(QPointer<LibraryView> view);

}  // namespace olvane_launcher
