// The window as it starts, its busy and idle states, closing, and the dialogs behind it.

#include "tests/support/FlvFixture.h"
#include "tests/support/JobStateView.h"
#include "tests/support/ScriptedDialogs.h"
#include "ui/Logo.h"
#include "ui/OzmiraForm.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QMap>
#include <QMessageBox>
#include <QProgressBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <functional>

namespace {

// Acts on the message box once it is up. Should none come up within 10 s, it closes whatever
// box there is, so that the test fails instead of hanging.
class BoxScript
{
public:
    // Starts the clock and a 10 ms poll at once. The object has to exist before the call that
    // shows the box, because that call blocks in the box's own event loop, which is what keeps
    // firing the timer.
    explicit BoxScript(std::function<void(QMessageBox&)> act) : act_(std::move(act))
    {
        clock_.start();
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start(10);
    }
    // True once act has run. It stays false when only the 10 s fallback closed a box.
    bool acted() const { return acted_; }

private:
    static QMessageBox* shownBox()
    {
        // The active modal widget may be some other dialog; qobject_cast turns that into null, so
        // only a message box is acted on.
        return qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    }
    void poll()
    {
        if (QMessageBox* box = shownBox()) {
            // Stopped before acting, because act may send keys or close the box, and the events it
            // processes could otherwise fire poll again.
            timer_.stop();
            acted_ = true;
            act_(*box);
        } else if (clock_.hasExpired(10000)) {
            timer_.stop();
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* box = qobject_cast<QMessageBox*>(widget))
                    box->done(0);
            }
        }
    }

    std::function<void(QMessageBox&)> act_;
    QTimer timer_;
    QElapsedTimer clock_;
    bool acted_ = false;
};

// Looks a control up by object name. It returns null when the name is absent or the control is not
// a T.
template <typename T = QWidget> T* control(TOzmiraForm& form, const char* name)
{
    return form.findChild<T*>(QLatin1String(name));
}

QColor backgroundOf(QWidget* widget)
{
    // Reads the centre pixel of a grab of the widget. For an empty 340 × 21 line edit that is
    // pixel (170, 10), which lies in the edit's background fill.
    return widget->grab().toImage().pixelColor(widget->width() / 2, widget->height() / 2);
}

// The colour most of the opaque pixels of `area` have, and how many have it.
std::pair<QColor, int> mostCommonOpaqueColour(const QImage& image, const QRect& area)
{
    // Only fully opaque pixels are counted, so the half-transparent antialiased edges of the
    // letters do not split the count. Both ends of the area are inclusive.
    QMap<QRgb, int> colours;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (qAlpha(image.pixel(x, y)) == 255)
                ++colours[image.pixel(x, y)];
        }
    }
    // No opaque pixel yields an invalid colour and a count of 0, which the callers' count checks
    // reject.
    if (colours.isEmpty())
        return {QColor(), 0};
    // On a tie, max_element keeps the first maximum in key order, which is the lowest RGB value.
    const auto most = std::max_element(colours.keyValueBegin(), colours.keyValueEnd(),
                                       [](auto a, auto b) { return a.second < b.second; });
    return {QColor::fromRgb(most->first), most->second};
}

// A theme that a desktop's settings put in while the window is open: another style, its
// palette or a dark one, other fonts for the application and for each kind of control, and an
// application style sheet, as qt6ct applies them. Put back as it was when it goes.
class ThemeChange
{
public:
    // Saves the style name, palette and application font before changing anything, and the
    // destructor restores those three. The 10 pt and 12 pt DejaVu fonts mean that a control still
    // showing 11 px Tahoma must have set its own font.
    ThemeChange(const QString& style, bool dark)
        : styleName_(QApplication::style()->name()), palette_(QApplication::palette()),
          font_(QApplication::font())
    {
        QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
        for (const char* kind : {"QRadioButton", "QPushButton", "QGroupBox", "QLabel", "QLineEdit"})
            QApplication::setFont(QFont(QStringLiteral("DejaVu Serif"), 12), kind);
        QApplication::setStyle(style);
        // Set after setStyle, so that standardPalette is the new style's own palette.
        QApplication::setPalette(dark ? darkPalette() : QApplication::style()->standardPalette());
        qApp->setStyleSheet(QString());
        // Sends a ThemeChange event to every widget, as a desktop theme switch does, and lets the
        // resulting events run before any grab.
        for (QWidget* widget : QApplication::allWidgets()) {
            QEvent themeChanged(QEvent::ThemeChange);
            QApplication::sendEvent(widget, &themeChanged);
        }
        QCoreApplication::processEvents();
    }
    ~ThemeChange()
    {
        QApplication::setStyle(styleName_);
        QApplication::setPalette(palette_);
        QApplication::setFont(font_);
    }

    static QPalette darkPalette()
    {
        // QPalette(QColor) derives every role from that button colour. Window text, base and text
        // are then set for the active and inactive groups only, so the disabled group keeps its
        // derived colours.
        QPalette dark(QColor(0x35, 0x35, 0x35));
        for (auto group : {QPalette::Active, QPalette::Inactive}) {
            dark.setColor(group, QPalette::WindowText, QColor(0xee, 0xee, 0xee));
            dark.setColor(group, QPalette::Base, QColor(0x2a, 0x2a, 0x2a));
            dark.setColor(group, QPalette::Text, QColor(0xee, 0xee, 0xee));
        }
        return dark;
    }

private:
    const QString styleName_;
    const QPalette palette_;
    const QFont font_;
};

// Rows of every Qt style installed, in its own palette and in a dark one.
void everyInstalledStyle()
{
    // Two rows per installed style: its own standard palette and the dark palette.
    QTest::addColumn<QString>("style");
    QTest::addColumn<bool>("dark");
    for (const QString& style : QStyleFactory::keys()) {
        QTest::addRow("%s", qPrintable(style)) << style << false;
        QTest::addRow("%s, dark", qPrintable(style)) << style << true;
    }
}

} // namespace

// Opens the window through scripted dialogs and checks its layout, fonts, contrast, accessibility,
// keyboard use, busy and idle states, closing and cleanup. The last two tests drive the real
// message boxes.
class WindowTest : public QObject
{
    Q_OBJECT

    ScriptedDialogs dialogs;
    // Lives from openWindow until cleanup or the next openWindow, whichever comes first.
    std::unique_ptr<TOzmiraForm> form;

    // QVERIFY can only return from a void function, so a window that is never exposed produces a
    // warning here instead.
    TOzmiraForm& openWindow()
    {
        dialogs = ScriptedDialogs();
        form = std::make_unique<TOzmiraForm>(dialogs);
        form->show();
        if (!QTest::qWaitForWindowExposed(form.get()))
            qWarning("window not exposed");
        return *form;
    }

private slots:
    void cleanup()
    {
        form.reset();
        // Override cursors stack. Disabling the controls pushes a wait cursor, and a test that
        // fails while busy would leave it in place, so every cursor is popped before the next
        // test.
        while (QGuiApplication::overrideCursor())
            QGuiApplication::restoreOverrideCursor();
    }

    void startsIdleInFileMode()
    {
        TOzmiraForm& window = openWindow();
        const JobStateView state{window};
        QVERIFY(control<QRadioButton>(window, "FlashRadioButton")->isChecked());
        QVERIFY(!control<QRadioButton>(window, "YoutubeRadioButton")->isChecked());
        QVERIFY(control(window, "OpenButton")->isVisible());
        for (const char* edit : {"SourceEdit", "OutputEdit"}) {
            QVERIFY(control<QLineEdit>(window, edit)->text().isEmpty());
            QCOMPARE(control(window, edit)->width(), 340);
        }
        QCOMPARE(control<QGroupBox>(window, "ProgressGroupBox")->title(),
                 QStringLiteral("Progress"));
        QCOMPARE(control<QProgressBar>(window, "ProgressBar")->value(), 0);
        QCOMPARE(control<QProgressBar>(window, "ProgressBar")->minimum(), 0);
        QCOMPARE(control<QProgressBar>(window, "ProgressBar")->maximum(), 100);
        QVERIFY(!state.timerActive());
        QCOMPARE(state.phase(), NoJob);
        // The application folder is stored with a trailing slash.
        QCOMPARE(state.appDir(), QCoreApplication::applicationDirPath() + QLatin1Char('/'));
        // The idle state starts with a 4096-byte read chunk, no duration, no content length, no
        // files and no video fields.
        QCOMPARE(state.readChunkSize(), 4096u);
        QCOMPARE(state.sourceEditWidth(), 340);
        QCOMPARE(state.duration(), 0u);
        QCOMPARE(state.contentLength(), std::int64_t(0));
        QVERIFY(state.sourceFile().isEmpty() && state.outputFile().isEmpty() &&
                state.tempVideoFile().isEmpty() && state.probeLines().isEmpty());
        QVERIFY(state.videoFieldsEmpty());
        QVERIFY(!state.inTimer());
        QVERIFY(QGuiApplication::overrideCursor() == nullptr);
        QVERIFY(control(window, "ConvertButton")->isEnabled());
    }

    void hasAFixedFrameWithoutMaximize()
    {
        TOzmiraForm& window = openWindow();
        QCOMPARE(window.windowTitle(), QStringLiteral("Ozmira 1.0"));
        // Equal minimum and maximum sizes fix the size at 494 × 328. The maximize hint is absent,
        // while minimize, close and the system menu stay.
        QCOMPARE(window.size(), QSize(494, 328));
        QCOMPARE(window.minimumSize(), QSize(494, 328));
        QCOMPARE(window.maximumSize(), QSize(494, 328));
        const Qt::WindowFlags flags = window.windowFlags();
        QVERIFY(flags & Qt::WindowMinimizeButtonHint);
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        QVERIFY(flags & Qt::WindowSystemMenuHint);
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    }

    // Each rectangle is relative to the named parent. FlashRadioButton at (16, 20) inside
    // SourceGroupBox at (16, 78) is at (32, 98) in the window, which is what the radio-button
    // click test expects.
    void placesEveryControl_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("caption");
        QTest::newRow("LogoImage") << "LogoImage"
                                   << "TOzmiraForm" << QRect(16, 8, 327, 63) << "";
        QTest::newRow("SourceGroupBox")
            << "SourceGroupBox"
            << "TOzmiraForm" << QRect(16, 78, 460, 76) << "Flash Source";
        QTest::newRow("SourceEdit") << "SourceEdit"
                                    << "SourceGroupBox" << QRect(16, 43, 340, 21) << "";
        QTest::newRow("OpenButton") << "OpenButton"
                                    << "SourceGroupBox" << QRect(369, 41, 75, 25) << "&Open";
        QTest::newRow("FlashRadioButton")
            << "FlashRadioButton"
            << "SourceGroupBox" << QRect(16, 20, 91, 17) << "Flash Video File";
        QTest::newRow("YoutubeRadioButton")
            << "YoutubeRadioButton"
            << "SourceGroupBox" << QRect(113, 20, 112, 17) << "YouTube Web Page";
        QTest::newRow("OutputGroupBox")
            << "OutputGroupBox"
            << "TOzmiraForm" << QRect(16, 162, 460, 56) << "Output MP3 File";
        QTest::newRow("OutputEdit") << "OutputEdit"
                                    << "OutputGroupBox" << QRect(16, 23, 340, 21) << "";
        QTest::newRow("SaveButton") << "SaveButton"
                                    << "OutputGroupBox" << QRect(369, 21, 75, 25) << "&Save as";
        QTest::newRow("ProgressGroupBox") << "ProgressGroupBox"
                                          << "TOzmiraForm" << QRect(16, 226, 460, 50) << "Progress";
        QTest::newRow("ProgressBar") << "ProgressBar"
                                     << "ProgressGroupBox" << QRect(16, 20, 428, 17) << "";
        QTest::newRow("ConvertButton") << "ConvertButton"
                                       << "TOzmiraForm" << QRect(317, 290, 75, 25) << "&Convert";
        QTest::newRow("CloseButton") << "CloseButton"
                                     << "TOzmiraForm" << QRect(401, 290, 75, 25) << "Close";
    }
    void placesEveryControl()
    {
        QFETCH(QString, name);
        QFETCH(QString, parent);
        QFETCH(QRect, geometry);
        QFETCH(QString, caption);
        TOzmiraForm& window = openWindow();
        QWidget* widget = window.findChild<QWidget*>(name);
        QVERIFY(widget);
        QCOMPARE(widget->parentWidget()->objectName(), parent);
        QCOMPARE(widget->geometry(), geometry);
        if (auto* button = qobject_cast<QAbstractButton*>(widget))
            QCOMPARE(button->text(), caption);
        // A size hint no wider than the fixed geometry means the caption is drawn whole.
        if (auto* radio = qobject_cast<QRadioButton*>(widget))
            QVERIFY2(radio->sizeHint().width() <= geometry.width(), "caption cut off");
        if (auto* box = qobject_cast<QGroupBox*>(widget))
            QCOMPARE(box->title(), caption);
        QCOMPARE(widget->font().pixelSize(), 11);
        // Tahoma is required only where Wine's copy of the font is installed. Elsewhere only the
        // 11 px size is checked.
        if (QFile::exists(QStringLiteral("/usr/share/wine/fonts/tahoma.ttf")))
            QCOMPARE(widget->fontInfo().family(), QStringLiteral("Tahoma"));
    }

    void showsTheLogoAndTheWebAddress()
    {
        TOzmiraForm& window = openWindow();
        const QPixmap logo = control<QLabel>(window, "LogoImage")->pixmap();
        QCOMPARE(logo.size(), QSize(327, 63));
        QVERIFY(logo.hasAlphaChannel());
        auto* label = control<QLabel>(window, "WWWLabel");
        // The label shows ProductWebAddress, while clicking it opens MakerWebAddress.
        QCOMPARE(label->text(), shippedSettings().ProductWebAddress);
        QCOMPARE(label->pos(), QPoint(16, 295));
        QVERIFY(label->font().underline());
        QCOMPARE(label->cursor().shape(), Qt::PointingHandCursor);
        // The label is exactly as wide as its text, so clicks to the right of the text do not
        // follow the link.
        QCOMPARE(label->width(), label->sizeHint().width());
    }

    // The wordmark and the tagline can be read on the window in a light theme, a dark one and
    // between, active or not: 4.5:1 at least against the window's colour in both; the wordmark
    // keeps its blue where it can. The logo follows the palette and keeps its place.
    void theLogoCanBeReadInEveryTheme_data()
    {
        QTest::addColumn<QColor>("active");
        QTest::addColumn<QColor>("inactive");
        QTest::addColumn<bool>("blue");
        QTest::newRow("light") << QColor(0xef, 0xef, 0xef) << QColor(0xef, 0xef, 0xef) << true;
        QTest::newRow("dark") << QColor(0x2d, 0x2d, 0x2d) << QColor(0x2d, 0x2d, 0x2d) << true;
        // Only the mid-grey row drops the check that the wordmark stays blue.
        QTest::newRow("mid grey") << QColor(0x77, 0x77, 0x77) << QColor(0x77, 0x77, 0x77) << false;
        QTest::newRow("black") << QColor(Qt::black) << QColor(Qt::black) << true;
        QTest::newRow("white") << QColor(Qt::white) << QColor(Qt::white) << true;
        // qt6ct's "airy": the inactive window is darker.
        QTest::newRow("airy") << QColor(0xdc, 0xdc, 0xdc) << QColor(0xb4, 0xb4, 0xb4) << true;
    }
    void theLogoCanBeReadInEveryTheme()
    {
        QFETCH(QColor, active);
        QFETCH(QColor, inactive);
        QFETCH(bool, blue);
        TOzmiraForm& window = openWindow();
        const QPalette before = QApplication::palette();
        // Restores the palette even when a check below returns early.
        const auto restore = qScopeGuard([before] { QApplication::setPalette(before); });
        QPalette palette = before;
        for (auto role : {QPalette::Window, QPalette::Button}) {
            palette.setColor(QPalette::Active, role, active);
            palette.setColor(QPalette::Inactive, role, inactive);
        }
        QApplication::setPalette(palette);
        QCoreApplication::processEvents();
        // Confirms that the window took the application palette in both groups before the logo is
        // measured.
        QCOMPARE(window.palette().color(QPalette::Active, window.backgroundRole()), active);
        QCOMPARE(window.palette().color(QPalette::Inactive, window.backgroundRole()), inactive);

        auto* label = control<QLabel>(window, "LogoImage");
        QCOMPARE(label->geometry(), QRect(16, 8, 327, 63));
        const QImage logo = label->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
        // The inside of the letters, right of the badge: the wordmark above the tagline.
        const auto [wordmark, wordmarkPixels] =
            mostCommonOpaqueColour(logo, QRect(72, 6, logo.width() - 72, 36));
        // Minimum pixel counts, so that a stray colour in an empty area is not measured as text.
        QVERIFY2(wordmarkPixels > 300, "no wordmark");
        const auto [tagline, taglinePixels] =
            mostCommonOpaqueColour(logo, QRect(72, 44, logo.width() - 72, 16));
        QVERIFY2(taglinePixels > 20, "no tagline");
        for (const QColor& background : {active, inactive}) {
            for (const QColor& text : {wordmark, tagline}) {
                const double contrast = contrastRatio(text, background);
                QVERIFY2(contrast >= 4.5, qPrintable(QStringLiteral("%1 on %2: %3")
                                                         .arg(text.name(), background.name())
                                                         .arg(contrast)));
            }
        }
        // Hue is measured on the HSV circle in degrees, so 200 to 225 is the blue range.
        if (blue)
            QVERIFY2(wordmark.hsvHue() >= 200 && wordmark.hsvHue() <= 225,
                     qPrintable(wordmark.name()));
    }

    // The tagline can be read as it is drawn: its darkest pixels, as the window shows them
    // (thin glyphs never reach the colour asked for), stand out 4.5:1 from the window in every
    // installed style, in its own palette and in a dark one.
    void theTaglineCanBeReadAsDrawn_data() { everyInstalledStyle(); }
    void theTaglineCanBeReadAsDrawn()
    {
        QFETCH(QString, style);
        QFETCH(bool, dark);
        TOzmiraForm& window = openWindow();
        const ThemeChange theme(style, dark);
        // Grabs the whole window as it is drawn, through the new style and palette, not the logo
        // pixmap on its own.
        const QImage image = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QColor background =
            window.palette().color(window.isActiveWindow() ? QPalette::Active : QPalette::Inactive,
                                   window.backgroundRole());
        const QRect tagline =
            QRect(72, 44, 240, 16).translated(control(window, "LogoImage")->pos());
        // Starts at 1, the lowest possible ratio. The maximum over the area is the pixel that
        // stands out most, and that one pixel must reach 4.5.
        double darkest = 1;
        for (int y = tagline.top(); y <= tagline.bottom(); ++y) {
            for (int x = tagline.left(); x <= tagline.right(); ++x)
                darkest = std::max(darkest, contrastRatio(image.pixelColor(x, y), background));
        }
        QVERIFY2(darkest >= 4.5,
                 qPrintable(QStringLiteral("%1 on %2").arg(darkest).arg(background.name())));
    }

    // At 1.5 and 2 device pixels to one, the logo is drawn at that resolution, not enlarged:
    // its edges are as thin in device pixels as at 1.
    void theLogoIsSharpAtEveryScale_data()
    {
        QTest::addColumn<double>("ratio");
        QTest::newRow("1.5") << 1.5;
        QTest::newRow("2") << 2.0;
    }
    void theLogoIsSharpAtEveryScale()
    {
        QFETCH(double, ratio);
        const QColor background(0xef, 0xef, 0xef);
        const QPixmap sharp = logoPixmap({background}, ratio);
        QCOMPARE(sharp.devicePixelRatio(), ratio);
        // QSizeF::toSize rounds, so at 1.5 the 490.5 × 94.5 size becomes 491 × 95.
        QCOMPARE(sharp.size(), (QSizeF(327, 63) * ratio).toSize());
        const QPixmap enlarged =
            logoPixmap({background}, 1)
                .scaled(sharp.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        // Counts pixels with alpha strictly between 16 and 240: the blurred border of each shape.
        // An enlarged 1× logo spreads its edges over more such pixels.
        const auto edgePixels = [](const QPixmap& pixmap) {
            const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
            int edges = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    const int alpha = qAlpha(image.pixel(x, y));
                    edges += alpha > 16 && alpha < 240;
                }
            }
            return edges;
        };
        // The sharp logo must have fewer than 80% of the enlarged logo's edge pixels.
        QVERIFY2(edgePixels(sharp) < 0.8 * edgePixels(enlarged),
                 qPrintable(QStringLiteral("%1 edge pixels, %2 enlarged")
                                .arg(edgePixels(sharp))
                                .arg(edgePixels(enlarged))));
    }

    // A theme changed while the window is open leaves the window its own font, Tahoma of
    // 11 px, in every control, and the radio buttons' captions whole.
    void theWindowKeepsItsFontsWhenTheThemeChanges_data() { everyInstalledStyle(); }
    void theWindowKeepsItsFontsWhenTheThemeChanges()
    {
        QFETCH(QString, style);
        QFETCH(bool, dark);
        TOzmiraForm& window = openWindow();
        // The theme sets DejaVu fonts of 10 and 12 pt for the application and the main control
        // classes. Every child must still report 11 px.
        const ThemeChange theme(style, dark);
        const bool tahoma = QFile::exists(QStringLiteral("/usr/share/wine/fonts/tahoma.ttf"));
        for (QWidget* widget : window.findChildren<QWidget*>()) {
            QVERIFY2(widget->font().pixelSize() == 11, qPrintable(widget->objectName()));
            if (tahoma)
                QCOMPARE(widget->fontInfo().family(), QStringLiteral("Tahoma"));
            if (auto* radio = qobject_cast<QRadioButton*>(widget))
                QVERIFY2(radio->sizeHint().width() <= radio->width(),
                         qPrintable(radio->objectName() + QStringLiteral(" cut off")));
        }
    }

    // The radio buttons' captions read whole and the window's font holds in every control with
    // Tahoma missing (the system's sans font is wider) and under an application style sheet
    // (a child would take the application's font); under a style sheet the radio buttons'
    // style is still built on the one the user chose.
    void captionsAreWholeWhateverTheFonts_data()
    {
        QTest::addColumn<bool>("tahoma");
        QTest::addColumn<QString>("styleSheet");
        QTest::newRow("Tahoma missing") << false << QString();
        QTest::newRow("an application style sheet") << true << "QPushButton { color: red; }";
        QTest::newRow("both") << false << "QPushButton { color: red; }";
    }
    void captionsAreWholeWhateverTheFonts()
    {
        QFETCH(bool, tahoma);
        QFETCH(QString, styleSheet);
        const QString style = QApplication::style()->name();
        QApplication::setStyle(QStringLiteral("Fusion"));
        qApp->setStyleSheet(styleSheet);
        // Clears the style sheet before restoring the style, even when a check returns early.
        const auto restore = qScopeGuard([style] {
            qApp->setStyleSheet(QString());
            QApplication::setStyle(style);
        });
        FormSetup setup;
        if (!tahoma)
            setup.tahomaFile = QStringLiteral("/nowhere/tahoma.ttf");
        dialogs = ScriptedDialogs();
        form = std::make_unique<TOzmiraForm>(dialogs, setup);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        // Children are compared with the form's own family, so the check holds whichever family
        // the fallback picked.
        const QString family = form->fontInfo().family();
        if (tahoma && QFile::exists(QStringLiteral("/usr/share/wine/fonts/tahoma.ttf")))
            QCOMPARE(family, QStringLiteral("Tahoma"));
        for (QWidget* widget : form->findChildren<QWidget*>()) {
            QVERIFY2(widget->font().pixelSize() == 11, qPrintable(widget->objectName()));
            QCOMPARE(widget->fontInfo().family(), family);
            if (auto* radio = qobject_cast<QRadioButton*>(widget)) {
                QVERIFY2(radio->sizeHint().width() <= radio->width(),
                         qPrintable(radio->objectName() + QStringLiteral(" cut off")));
                // Keeps at least 12 px of the control's width beyond the caption text, for the
                // indicator beside it.
                QVERIFY(QFontMetrics(radio->font()).horizontalAdvance(radio->text()) <
                        radio->width() - 12);
            }
        }
        // Finds the first proxy style among the form's children. Its base must be Fusion, the
        // style chosen above, even with a style sheet in force.
        const auto* radioStyle = form->findChild<QProxyStyle*>();
        QVERIFY(radioStyle && radioStyle->baseStyle());
        QCOMPARE(radioStyle->baseStyle()->name(), QStringLiteral("fusion"));
    }

    // A radio button takes a click anywhere on its control as the window defines it (right of
    // its caption, its top and bottom rows too), and assistive technology sees that rectangle.
    void theRadioButtonsTakeClicksOnTheWholeControl_data()
    {
        QTest::addColumn<QPoint>("at");
        QTest::newRow("top left") << QPoint(0, 0);
        QTest::newRow("bottom left") << QPoint(0, 16);
        // A negative x counts from the right edge: -1 is the last column, 111 on the 112 px
        // YouTube button. A y of 16 is the bottom row of 17.
        QTest::newRow("top right") << QPoint(-1, 0);
        QTest::newRow("bottom right") << QPoint(-1, 16);
    }
    void theRadioButtonsTakeClicksOnTheWholeControl()
    {
        QFETCH(QPoint, at);
        TOzmiraForm& window = openWindow();
        const QPoint origin = window.mapToGlobal(QPoint(0, 0));
        const QMap<QString, QRect> controls{{"FlashRadioButton", QRect(32, 98, 91, 17)},
                                            {"YoutubeRadioButton", QRect(129, 98, 112, 17)}};
        for (const QString& name : controls.keys()) {
            auto* radio = window.findChild<QRadioButton*>(name);
            QAccessibleInterface* seen = QAccessible::queryAccessibleInterface(radio);
            QVERIFY(seen);
            // The accessible rectangle is in screen coordinates. Subtracting the window's screen
            // origin gives window coordinates, where each rectangle is the group box's offset plus
            // the button's own.
            QCOMPARE(seen->rect().translated(-origin), controls[name]);
        }
        auto* page = control<QRadioButton>(window, "YoutubeRadioButton");
        auto* file = control<QRadioButton>(window, "FlashRadioButton");
        const auto point = [at](QWidget* radio) {
            return QPoint(at.x() < 0 ? radio->width() + at.x() : at.x(), at.y());
        };
        // The page button is clicked first because file mode starts checked. Each click then
        // proves something only if it changes which button is checked.
        QTest::mouseClick(page, Qt::LeftButton, {}, point(page));
        QVERIFY(page->isChecked());
        QTest::mouseClick(file, Qt::LeftButton, {}, point(file));
        QVERIFY(file->isChecked());
    }

    // Each radio button's indicator, checked or not, is at least 10 px across, and its ring
    // stands out 3:1 against the window all round, in every style and palette.
    void theRadioIndicatorsCanBeSeenInEveryStyle_data() { everyInstalledStyle(); }
    void theRadioIndicatorsCanBeSeenInEveryStyle()
    {
        QFETCH(QString, style);
        QFETCH(bool, dark);
        TOzmiraForm& window = openWindow();
        const ThemeChange theme(style, dark);
        const QImage image = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
        for (const char* name : {"FlashRadioButton", "YoutubeRadioButton"}) {
            auto* radio = control<QRadioButton>(window, name);
            QStyleOptionButton option;
            option.initFrom(radio);
            option.text = radio->text();
            const QPoint origin = radio->mapTo(&window, QPoint(0, 0));
            // Asks the radio button's own style where the indicator goes, in window coordinates,
            // then widens the area by 1 px on each side so the ring's outer pixels are inside it.
            const QRect area = radio->style()
                                   ->subElementRect(QStyle::SE_RadioButtonIndicator, &option, radio)
                                   .translated(origin)
                                   .adjusted(-1, -1, 1, 1);
            // From here on, window names the background colour, read at the button's top-left
            // pixel, and shadows the form.
            const QColor window = image.pixelColor(origin);
            const auto contrastAt = [&](int x, int y) {
                return contrastRatio(image.pixelColor(x, y), window);
            };
            QRect drawn;
            for (int y = area.top(); y <= area.bottom(); ++y) {
                for (int x = area.left(); x <= area.right(); ++x) {
                    // Pixels that differ from the window by a ratio above 1.1 are taken as drawn.
                    // Their bounding box is the indicator as it actually appears.
                    if (contrastAt(x, y) > 1.1)
                        drawn |= QRect(x, y, 1, 1);
                }
            }
            QVERIFY2(drawn.width() >= 10 && drawn.height() >= 10,
                     qPrintable(QStringLiteral("%1: %2 x %3 px")
                                    .arg(name)
                                    .arg(drawn.width())
                                    .arg(drawn.height())));
            // The ring: the stronger of the two outermost pixels at each side's middle.
            const QPoint middle = drawn.center();
            // Checks the four sides at their middles. On each side the stronger of the outer two
            // pixels counts, so an antialiased outer pixel does not decide alone, and the weakest
            // side must reach 3:1.
            const double ring = std::min({std::max(contrastAt(drawn.left(), middle.y()),
                                                   contrastAt(drawn.left() + 1, middle.y())),
                                          std::max(contrastAt(drawn.right(), middle.y()),
                                                   contrastAt(drawn.right() - 1, middle.y())),
                                          std::max(contrastAt(middle.x(), drawn.top()),
                                                   contrastAt(middle.x(), drawn.top() + 1)),
                                          std::max(contrastAt(middle.x(), drawn.bottom()),
                                                   contrastAt(middle.x(), drawn.bottom() - 1))});
            QVERIFY2(
                ring >= 3.0,
                qPrintable(
                    QStringLiteral("%1: ring %2 on %3").arg(name).arg(ring).arg(window.name())));
        }
    }

    // The window is a frame, the logo a picture with a name, and the web address a link that
    // the keyboard reaches after Close and follows with Return.
    void assistiveTechnologyKnowsEachPart()
    {
        TOzmiraForm& window = openWindow();
        QAccessibleInterface* frame = QAccessible::queryAccessibleInterface(&window);
        QVERIFY(frame);
        QCOMPARE(frame->role(), QAccessible::Window);
        QCOMPARE(frame->text(QAccessible::Name), QStringLiteral("Ozmira 1.0"));

        QAccessibleInterface* logo =
            QAccessible::queryAccessibleInterface(control(window, "LogoImage"));
        QVERIFY(logo);
        QCOMPARE(logo->role(), QAccessible::Graphic);
        QCOMPARE(logo->text(QAccessible::Name), QStringLiteral("Ozmira"));
        QCOMPARE(logo->text(QAccessible::Description), QStringLiteral("Flash video to MP3"));

        QAccessibleInterface* link =
            QAccessible::queryAccessibleInterface(control(window, "WWWLabel"));
        QVERIFY(link);
        QCOMPARE(link->role(), QAccessible::Link);
        QCOMPARE(link->text(QAccessible::Name), shippedSettings().ProductWebAddress);
        QVERIFY(link->state().focusable);
        QVERIFY(link->actionInterface());
        QVERIFY(link->actionInterface()->actionNames().contains(
            QAccessibleActionInterface::pressAction()));
        // The accessible press action opens the address once, through the recorded dialogs.
        link->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(dialogs.openedAddresses, QStringList{shippedSettings().MakerWebAddress});

        // The window must be active for keyboard focus and key events to reach its controls.
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));
        control(window, "CloseButton")->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("WWWLabel"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        // Return on the focused label opens the address a second time, hence two entries.
        QCOMPARE(dialogs.openedAddresses, (QStringList{shippedSettings().MakerWebAddress,
                                                       shippedSettings().MakerWebAddress}));
    }

    // Asked to maximize or to go full screen, as the frame's button under Wayland asks
    // (xdg_toplevel's set_maximized), the window stays up, normal and of its size.
    void maximizingKeepsTheWindowAsItIs_data()
    {
        QTest::addColumn<int>("state");
        QTest::newRow("maximized") << int(Qt::WindowMaximized);
        QTest::newRow("full screen") << int(Qt::WindowFullScreen);
    }
    void maximizingKeepsTheWindowAsItIs()
    {
        QFETCH(int, state);
        TOzmiraForm& window = openWindow();
        QWindow* handle = window.windowHandle();
        QVERIFY(handle);
        // Adds the requested state to the window's current states, the way a frame's maximize
        // button asks for it.
        handle->setWindowStates(handle->windowStates() | Qt::WindowState(state));
        // QTRY waits for the window to drop the state again and come back to 494 × 328.
        QTRY_VERIFY(!(handle->windowStates() & (Qt::WindowMaximized | Qt::WindowFullScreen)));
        QTRY_COMPARE(window.size(), QSize(494, 328));
        QCOMPARE(window.maximumSize(), QSize(494, 328));
        QCOMPARE(window.minimumSize(), QSize(494, 328));
        QVERIFY(window.isVisible());
        QCOMPARE(control(window, "CloseButton")->geometry(), QRect(401, 290, 75, 25));
    }

    void tabsThroughTheControlsInOrder()
    {
        TOzmiraForm& window = openWindow();
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));
        control(window, "SourceEdit")->setFocus();
        QStringList order{QApplication::focusWidget()->objectName()};
        // Six tabs from the source edit give seven names, ending at Close.
        for (int i = 0; i < 6; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            order.append(QApplication::focusWidget()->objectName());
        }
        // Of the two radio buttons only the checked one is a tab stop.
        QCOMPARE(order, (QStringList{"SourceEdit", "OpenButton", "FlashRadioButton", "OutputEdit",
                                     "SaveButton", "ConvertButton", "CloseButton"}));
    }

    // The tab stop is the checked radio button, whether the user or the window checked it.
    void tabStopFollowsTheCheckedRadioButton_data()
    {
        QTest::addColumn<bool>("typed");
        QTest::newRow("page address typed") << true;
        QTest::newRow("radio button clicked") << false;
    }
    void tabStopFollowsTheCheckedRadioButton()
    {
        QFETCH(bool, typed);
        TOzmiraForm& window = openWindow();
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QWidget* source = control(window, "SourceEdit");
        source->setFocus();
        if (typed)
            QTest::keyClicks(source, QStringLiteral("http://www.youtube.com/watch?v=x"));
        else
            QTest::mouseClick(control(window, "YoutubeRadioButton"), Qt::LeftButton);
        QVERIFY(control<QRadioButton>(window, "YoutubeRadioButton")->isChecked());
        source->setFocus();
        QStringList order{QApplication::focusWidget()->objectName()};
        for (int i = 0; i < 3; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            order.append(QApplication::focusWidget()->objectName());
        }
        // In page mode the Open button is hidden, so the first tab from the source goes to the
        // checked YouTube radio button.
        QCOMPARE(order,
                 (QStringList{"SourceEdit", "YoutubeRadioButton", "OutputEdit", "SaveButton"}));
        // And back: a click on the other one makes that the stop.
        QTest::mouseClick(control(window, "FlashRadioButton"), Qt::LeftButton);
        source->setFocus();
        // Back in file mode the first tab reaches Open again, and the second reaches the newly
        // checked Flash button.
        QTest::keyClick(source, Qt::Key_Tab);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("FlashRadioButton"));
    }

    void acceleratorsClickTheirButtons()
    {
        TOzmiraForm& window = openWindow();
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // Starts from the output edit, so each Alt key has to work from a field that does not
        // belong to its button.
        control(window, "OutputEdit")->setFocus();
        QTest::keySequence(QApplication::focusWidget(), QKeySequence(QStringLiteral("Alt+O")));
        // A mnemonic clicks its button the way a mouse click looks: after a short animation.
        QTRY_COMPARE(dialogs.openDialogs.size(), 1);
        QTest::keySequence(QApplication::focusWidget(), QKeySequence(QStringLiteral("Alt+S")));
        QTRY_COMPARE(dialogs.saveDialogs.size(), 1);
        QTest::keySequence(QApplication::focusWidget(), QKeySequence(QStringLiteral("Alt+C")));
        // Convert with an empty source shows only this information message.
        QTRY_COMPARE(dialogs.messages,
                     (QList<ShownMessage>{{MessageKind::Information,
                                           QStringLiteral("Please input a source Flash video.")}}));
    }

    void busyAndIdle()
    {
        TOzmiraForm& window = openWindow();
        auto* status = control<QGroupBox>(window, "ProgressGroupBox");
        auto* bar = control<QProgressBar>(window, "ProgressBar");
        QWidget* source = control(window, "SourceEdit");
        QWidget* output = control(window, "OutputEdit");
        const QColor idleSource = backgroundOf(source);
        const QColor idleOutput = backgroundOf(output);
        const QPalette system = QGuiApplication::palette();

        status->setTitle(QStringLiteral("Download"));
        // Set before the controls are disabled, to show which of the two disabling resets: the bar
        // goes to 0, and the title stays.
        bar->setValue(40);
        JobStateView::setControlsEnabled(window, false);
        for (const char* name :
             {"OpenButton", "ConvertButton", "OutputEdit", "SaveButton", "SourceEdit",
              "CloseButton", "FlashRadioButton", "YoutubeRadioButton"})
            QVERIFY2(!control(window, name)->isEnabled(), name);
        // The logo, the label, the group boxes and the bar stay enabled while busy.
        for (const char* name : {"LogoImage", "WWWLabel", "SourceGroupBox", "OutputGroupBox",
                                 "ProgressGroupBox", "ProgressBar"})
            QVERIFY2(control(window, name)->isEnabled(), name);
        QCOMPARE(status->title(), QStringLiteral("Download"));
        QCOMPARE(bar->value(), 0);
        QVERIFY(QGuiApplication::overrideCursor());
        QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
        // While busy, the source edit is painted in the palette's button colour. The output edit
        // keeps its idle background.
        QCOMPARE(backgroundOf(source), system.color(QPalette::Active, QPalette::Button));
        QCOMPARE(backgroundOf(output), idleOutput);

        // The label still opens its address while a job runs.
        QTest::mouseClick(control(window, "WWWLabel"), Qt::LeftButton);
        QCOMPARE(dialogs.openedAddresses, QStringList{shippedSettings().MakerWebAddress});

        bar->setValue(70);
        JobStateView::setControlsEnabled(window, true);
        // Re-enabling puts the title back to "Progress", empties the bar and removes the wait
        // cursor.
        QCOMPARE(status->title(), QStringLiteral("Progress"));
        QCOMPARE(bar->value(), 0);
        QVERIFY(QGuiApplication::overrideCursor() == nullptr);
        QVERIFY(control(window, "ConvertButton")->isEnabled());
        QCOMPARE(backgroundOf(source), idleSource);
        // Back to idle, the source edit returns to the palette's base colour.
        QCOMPARE(backgroundOf(source), system.color(QPalette::Active, QPalette::Base));
    }

    // A name is shown and read out as written, whatever it holds: no "&" taken for a
    // shortcut's mark (the status line is a group box's title), no "<" for markup, a tab kept.
    void namesAreShownAsWritten_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("ampersand") << "Rock & Roll";
        QTest::newRow("markup") << "<i>loud &amp; <br>";
        QTest::newRow("tab") << "side\tA";
    }
    void namesAreShownAsWritten()
    {
        QFETCH(QString, name);
        QTemporaryDir dir;
        const QString source = dir.filePath(name + QStringLiteral(".flv"));
        const QString output = dir.filePath(name + QStringLiteral(".mp3"));
        // Random bytes with a video extension, which the converter then fails to decode.
        QVERIFY(writeRandomFile(source.toStdString(), 10000, 3));
        TOzmiraForm& window = openWindow();
        control<QLineEdit>(window, "SourceEdit")->setText(source);
        control<QLineEdit>(window, "OutputEdit")->setText(output);
        QTest::mouseClick(control(window, "ConvertButton"), Qt::LeftButton);
        auto* status = control<QGroupBox>(window, "ProgressGroupBox");
        QAccessibleInterface* line = QAccessible::queryAccessibleInterface(status);
        QVERIFY(line);
        // The accessible name is the title as set, so any & or < in the name is checked exactly as
        // written.
        QCOMPARE(line->text(QAccessible::Name), "Convert to \"" + output + "\" ...");
        // Nothing of the name is a shortcut, nor drawn underlined in its place.
        QCOMPARE(QKeySequence::mnemonic(status->title()), QKeySequence());
        // Waits up to 30 s for the failed decode to show its message. After that the title is back
        // to "Progress".
        QTRY_VERIFY_WITH_TIMEOUT(!dialogs.messages.isEmpty(), 30000);
        QCOMPARE(dialogs.messages.first().text, "Can't decode \"" + source + "\".");
        QCOMPARE(line->text(QAccessible::Name), QStringLiteral("Progress"));
    }

    void closeButtonClosesWithoutAQuestion()
    {
        TOzmiraForm& window = openWindow();
        QTest::mouseClick(control(window, "CloseButton"), Qt::LeftButton);
        // Close hides the window without a message or a question.
        QVERIFY(!window.isVisible());
        QVERIFY(dialogs.messages.isEmpty() && dialogs.questions.isEmpty());
    }

    void destroyingDeletesOnlyTheTemporaryVideo_data()
    {
        QTest::addColumn<bool>("named");
        QTest::addColumn<bool>("exists");
        QTest::newRow("before any job") << false << true;
        QTest::newRow("temporary video") << true << true;
        QTest::newRow("temporary video gone") << true << false;
    }
    void destroyingDeletesOnlyTheTemporaryVideo()
    {
        QFETCH(bool, named);
        QFETCH(bool, exists);
        QTemporaryDir dir;
        const QString video = dir.filePath(QStringLiteral("abcdefgh.flv"));
        if (exists) {
            QFile file(video);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        TOzmiraForm& window = openWindow();
        // Only a file named as the temporary video belongs to the form. A file that was never
        // named must survive.
        if (named)
            JobStateView::setTempVideoFile(window, video);
        window.close();
        // Destroying the form is what deletes the temporary video.
        form.reset();
        QCOMPARE(QFile::exists(video), exists && !named);
        QVERIFY(dialogs.messages.isEmpty());
        // An empty folder shows that nothing else was created. A named file that was already gone
        // raises no message.
        QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size(),
                 exists && !named ? 1 : 0);
    }

    void errorEscapingAHandlerIsShown()
    {
        TOzmiraForm& window = openWindow();
        // Makes the scripted open dialog fail with this text while the Open handler runs.
        dialogs.failOpenWith = QStringLiteral("The file system went away.");
        QTest::mouseClick(control(window, "OpenButton"), Qt::LeftButton);
        QCOMPARE(dialogs.messages,
                 (QList<ShownMessage>{
                     {MessageKind::Error, QStringLiteral("The file system went away.")}}));
        // The failure is shown as an error message, and the window stays open.
        QVERIFY(window.isVisible());
    }

    void messageBoxesHaveTheirCaptionsAndIcons_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<int>("icon");
        QTest::newRow("information")
            << int(MessageKind::Information) << "INFORMATION" << int(QMessageBox::Information);
        QTest::newRow("error") << int(MessageKind::Error) << "ERROR" << int(QMessageBox::Critical);
    }
    void messageBoxesHaveTheirCaptionsAndIcons()
    {
        QFETCH(int, kind);
        QFETCH(QString, caption);
        QFETCH(int, icon);
        TOzmiraForm& window = openWindow();
        QtDialogs real;
        QString seenCaption, seenText;
        int seenIcon = -1;
        QList<QMessageBox::StandardButton> seenButtons;
        // Built before message is called, because message blocks until the box is closed, and the
        // script's timer closes it from inside that wait.
        const BoxScript script([&](QMessageBox& box) {
            seenCaption = box.windowTitle();
            // The text is recorded only when the box shows plain text, so rendering the <b> and
            // &amp; as markup fails the comparison.
            seenText = box.textFormat() == Qt::PlainText ? box.text() : QString();
            seenIcon = box.icon();
            for (QAbstractButton* button : box.buttons())
                seenButtons.append(box.standardButton(button));
            box.accept();
        });
        const QString text =
            QStringLiteral("Convert to \"/music/<b>loud</b> & Roll\t&amp;.mp3\" successfuly.");
        real.message(&window, MessageKind(kind), text);
        QVERIFY(script.acted());
        QCOMPARE(seenCaption, caption);
        QCOMPARE(seenText, text);
        QCOMPARE(seenIcon, icon);
        QCOMPARE(seenButtons, QList<QMessageBox::StandardButton>{QMessageBox::Ok});
    }

    void confirmationDefaultsToYes_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("answer");
        QTest::newRow("Enter takes the default") << int(Qt::Key_Return) << true;
        QTest::newRow("Escape") << int(Qt::Key_Escape) << false;
    }
    void confirmationDefaultsToYes()
    {
        QFETCH(int, key);
        QFETCH(bool, answer);
        TOzmiraForm& window = openWindow();
        QtDialogs real;
        QString seenCaption;
        const BoxScript script([&](QMessageBox& box) {
            seenCaption = box.windowTitle();
            // Wrong buttons are noted in the caption, so the single comparison below reports them.
            if (box.defaultButton() != box.button(QMessageBox::Yes) || !box.button(QMessageBox::No))
                seenCaption += QStringLiteral(" (wrong buttons)");
            // Return presses the default button, Yes, so confirm returns true. Escape gives false.
            QTest::keyClick(&box, Qt::Key(key));
        });
        QCOMPARE(real.confirm(&window, QStringLiteral("Overwrite?")), answer);
        QVERIFY(script.acted());
        QCOMPARE(seenCaption, QStringLiteral("Confirm"));
    }
};

// QTEST_MAIN creates the QApplication that the window, the styles and the message boxes need.
QTEST_MAIN(WindowTest)
#include "tst_window.moc"
