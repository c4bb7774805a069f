#pragma once

#include "Kormaq/core/CaptureState.h"
#include "Kormaq/views/BrandColors.h"
#include "Kormaq/views/TessarineShape.h"

#include <QByteArray>
#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPainterPath>
#include <QString>

namespace kormaq {

/// Images of the mark: the status icon of each capture state and the symbol for menus.
/// Icons are drawn on demand at whatever size and scale they are shown; the tray's symbolic
/// icons are also written as files into the icon theme when the application is built.
/// Any thread may build and render the images (QIcon and QPixmap: the main thread only).
class BrandAssets {
public:
    BrandAssets() = delete;

    /// Side of the status icon in logical points.
    static constexpr qreal trayIconSize = 18;

    /// Description of the status icon for assistive technology and the tray's tool tip: "Kormaq".
    static QString accessibilityDescription();

    /// True for every state but `recordingClip`: drawn in the panel's text colour, not in coral.
    static bool isTemplateImage(const CaptureState& state);

    /// The status icon's name in the icon theme, e.g. "com.kormaq.Kormaq-symbolic": a symbolic
    /// icon, recoloured by the desktop as the panel's text.
    static QString trayIconName(const CaptureState& state);
    /// That icon's file: a 16 × 16 symbolic SVG of the same mark.
    static QByteArray traySymbolicSvg(const CaptureState& state);

    /// The status mark, 18 × 18 points at `devicePixelRatio`; template states are filled with
    /// `templateColor`, since the tray has no template images of its own.
    static QImage trayImage(const CaptureState& state, qreal devicePixelRatio = 1,
                            const QColor& templateColor = Qt::black);
    /// What a tray that takes only a picture shows: the mark with an outline of the opposite
    /// lightness, so that it reads on light and dark panels alike.
    static QImage trayPicture(const CaptureState& state, qreal devicePixelRatio = 1,
                              const QColor& templateColor = Qt::black);
    /// The status icon for a tray: the picture, drawn for each size and scale it is asked for,
    /// named after the theme icon (trayIconName) for trays that load icons by name.
    static QIcon trayIcon(const CaptureState& state, const QColor& templateColor);
    /// As above, in the application palette's window text colour.
    static QIcon trayIcon(const CaptureState& state);

    /// A square of side `size` with the whole mark in `color`; the small cut when asked for or at
    /// 24 points and below.
    static QImage symbolImage(qreal size, const QColor& color = brandCoral(), bool isSmallCut = false,
                              qreal devicePixelRatio = 1);
    static QIcon symbolIcon(qreal size, const QColor& color = brandCoral(), bool isSmallCut = false);

    /// The mark as the images draw it, filling a square of side `side` at the origin.
    static QPainterPath imagePath(qreal side, TessarineShape::OpticalCut cut);
};

} // namespace kormaq
