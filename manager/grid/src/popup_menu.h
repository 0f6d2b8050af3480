// The grid's popup menu as its parts offer it.
#pragma once

#include "grid/grid.h"

// On a right button press at point p (client coordinates of owner): when
// the grid's popup menu is enabled and the grid agrees for (column, row)
// of the section, shows the menu at the pointer and sends the chosen
// command to owner as WM_COMMAND. While the menu is open and the command is
// reported, target holds (column, row); afterwards (-1, -1).
void OfferPopupMenu(CGridWnd* grid, win::HWND owner, int column, int row, int section, win::POINT p,
                    int* targetColumn, int* targetRow);
