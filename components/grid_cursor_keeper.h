#pragma once

#include <QObject>

class QTableView;

// Keeps a grid's current row and its highlighted rows across a redraw, as a string grid
// does: the model reset of a redraw would otherwise drop both, and "删除所选" would fall back
// to row 1 while nothing is highlighted. A current row that no longer exists moves to the new
// last row and the selection shrinks to it. While there is a current row it stays highlighted,
// so the rows a command reads are always the rows the user sees. Owned by the view.
class GridCursorKeeper : public QObject {
public:
    explicit GridCursorKeeper(QTableView* view);

private:
    void save();
    void restore();
    void select(int top, int bottom, int current);
    void keepCurrentHighlighted();

    QTableView* m_view;
    int m_current = -1;
    int m_top = -1;
    int m_bottom = -1;
};
