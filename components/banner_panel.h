#pragma once

#include <QImage>
#include <QWidget>

// The toolbar's panel: a picture stretched over the whole panel, under the buttons on it. Qt
// paints a parent before its children, so the buttons are drawn over the banner without the
// clip-children switch a native window would need. Without a picture it is a plain blue.
class BannerPanel : public QWidget {
public:
    BannerPanel(QWidget* parent, QImage banner);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_banner;
};
