#include "components/grid_cursor_keeper.h"

#include <QItemSelectionModel>
#include <QTableView>

GridCursorKeeper::GridCursorKeeper(QTableView* view) : QObject(view), m_view(view) {
    QAbstractItemModel* model = view->model();
    connect(model, &QAbstractItemModel::modelAboutToBeReset, this, [this] { save(); });
    connect(model, &QAbstractItemModel::modelReset, this, [this] { restore(); });
    connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { keepCurrentHighlighted(); });
}

void GridCursorKeeper::save() {
    const QModelIndex cur = m_view->currentIndex();
    m_current = cur.isValid() ? cur.row() : -1;
    m_top = m_bottom = -1;
    for (const QModelIndex& i : m_view->selectionModel()->selectedRows()) {
        m_top = m_top < 0 ? i.row() : std::min(m_top, i.row());
        m_bottom = std::max(m_bottom, i.row());
    }
}

void GridCursorKeeper::restore() {
    const int rows = m_view->model()->rowCount();
    if (rows == 0 || (m_current < 0 && m_top < 0))
        return;
    int current = m_current < 0 ? m_top : m_current;
    if (current >= rows) {
        select(rows - 1, rows - 1, rows - 1);
        return;
    }
    if (m_top < 0 || m_top >= rows) {
        select(current, current, current);
        return;
    }
    select(m_top, std::min(m_bottom, rows - 1), current);
}

void GridCursorKeeper::select(int top, int bottom, int current) {
    QAbstractItemModel* model = m_view->model();
    QItemSelectionModel* sm = m_view->selectionModel();
    const int lastColumn = model->columnCount() - 1;
    sm->setCurrentIndex(model->index(current, 0), QItemSelectionModel::NoUpdate);
    sm->select(QItemSelection(model->index(top, 0), model->index(bottom, lastColumn)),
               QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void GridCursorKeeper::keepCurrentHighlighted() {
    QItemSelectionModel* sm = m_view->selectionModel();
    const QModelIndex cur = sm->currentIndex();
    if (!sm->hasSelection() && cur.isValid())
        sm->select(cur, QItemSelectionModel::Select | QItemSelectionModel::Rows);
}
