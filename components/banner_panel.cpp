#include "components/banner_panel.h"

#include <QPainter>

BannerPanel::BannerPanel(QWidget* parent, QImage banner)
    : QWidget(parent), m_banner(std::move(banner)) {}

void BannerPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Smooth when stretched to another width or onto a scaled (high-DPI) screen.
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!m_banner.isNull())
        p.drawImage(rect(), m_banner);
    else
        p.fillRect(rect(), QColor(0x3a, 0x78, 0xc0));
}
