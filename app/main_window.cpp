/*
 * Builds the operator's form from fixed twip coordinates and keeps it in step with the station's
 * state. The constructor creates the controls first and connects signals afterwards, since the
 * connections need the controls. A repaint writes the indicator words, derives the box colours
 * from them, saves the check results and rebuilds the tooltips. Peer names, the upload note and
 * the link notes arrive through separate setters and meet the saved results in paintTooltips.
 * Clicks and closing leave through the Actions members, with the activity log handed along.
 */
#include "main_window.h"

#include "indicator_words.h"
#include "log_box_widget.h"
#include "run_handler.h"
#include "twips.h"

#include <QCloseEvent>
#include <QFontMetricsF>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

namespace station {
namespace {

const QColor kRed(255, 0, 0);
const QColor kGreen(0, 255, 0);
const QColor kLightGreen(128, 255, 128);
// The status line's colours, pale so that its words stay the signal: punches arrive, the station waits for a peer,
// a person must act.
const QColor kStatusFine(222, 245, 222);
const QColor kStatusWaiting(255, 243, 196);
const QColor kStatusActNow(255, 212, 212);

// The named fonts are seldom installed; the style hint picks the closest installed family.
QFont designFont(const QString& family, qreal pointSize, QFont::StyleHint hint, int weight = QFont::Normal,
                 bool italic = false) {
    QFont font(family);
    font.setStyleHint(hint);
    font.setPointSizeF(pointSize);
    font.setWeight(static_cast<QFont::Weight>(weight));
    font.setItalic(italic);
    return font;
}

// A fallback family is often wider than the designed one; the text is made smaller until it fits its control,
// so no caption is cut off.
void shrinkToFit(QWidget* control, const QString& text, int margin = 0) {
    // The control needs its geometry and font beforehand, since both are read here. The steps stop
    // at 6 points even if the text is still too wide: a 15.75 point heading shrinks at most 39
    // times.
    QFont font = control->font();
    while (font.pointSizeF() > 6 && QFontMetricsF(font).horizontalAdvance(text) > control->width() - margin) {
        font.setPointSizeF(font.pointSizeF() - 0.25);
    }
    control->setFont(font);
}

QFrame* horizontalLine(QWidget* parent, int left, int right, int y) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setGeometry(px(left), px(y), px(right - left), 1);
    return line;
}

}  // namespace

QPixmap makeEmblem() {
    QPixmap pixmap(39, 44);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shield;
    shield.moveTo(2, 2);
    shield.lineTo(37, 2);
    shield.lineTo(37, 24);
    // The two curves mirror each other about x = 19.5 (each x on one side is 39 minus its partner)
    // and meet at the tip, so a change to one needs the matching change to the other.
    shield.cubicTo(37, 34, 28, 39, 19.5, 43);
    shield.cubicTo(11, 39, 2, 34, 2, 24);
    shield.closeSubpath();
    painter.fillPath(shield, QColor(0, 84, 147));
    painter.setPen(QPen(QColor(242, 183, 5), 2));
    painter.drawPath(shield);
    // A stylised fingerprint: concentric arcs over the shield.
    painter.setPen(QPen(QColor(242, 183, 5), 1.6));
    // Four arcs of radius 4, 7, 10 and 13 share one centre. Qt counts angles in sixteenths of a
    // degree, counter-clockwise from three o'clock, so each arc starts at 20 degrees, spans 300
    // and leaves a gap of 60 on the right.
    for (int r = 4; r <= 13; r += 3) {
        painter.drawArc(QRectF(19.5 - r, 21 - r, 2 * r, 2 * r), 20 * 16, 300 * 16);
    }
    painter.setBrush(QColor(242, 183, 5));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(19.5, 21), 1.8, 1.8);
    return pixmap;
}

// Nothing is painted from the state here: the boxes keep their design text until the first
// repainted signal.
MainWindow::MainWindow(const ShownState& shown, QWidget* parent) : QWidget(parent), m_shown(shown) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("OrvaneKota Tarvesa - Solvar Presensi"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(px(10410), px(7650));
    move(px(6825), px(2280));
    QPalette background = palette();
    background.setColor(QPalette::Window, Qt::white);
    setPalette(background);
    setAutoFillBackground(true);
    setWindowIcon(QIcon(makeEmblem()));

    buildControls();

    connect(&shown, &ShownState::repainted, this,
            [this](const StationState&, const StationState& now) { paintIndicators(now); });
    // The signal's number is ignored because the word speaks for all links together. Only the
    // hidden box changes here; colours and tooltips wait for a full repaint.
    connect(&shown, &ShownState::linkShownUp, this,
            [this](int) { m_text2->setText(linkStateWord(m_shown.shownState().everyLinkUp())); });
    // The handler is named by a pointer to member and looked up at the click, not now, so
    // setActions may come after construction and may replace the handlers later.
    auto click = [this](QPushButton* button, std::function<void()> Actions::*action) {
        connect(button, &QPushButton::clicked, this, [this, action] { runHandler(m_actions.*action, *m_text1); });
    };
    click(m_command10, &Actions::refreshRoster);
    click(m_command4, &Actions::syncClock);
    click(m_command11, &Actions::downloadLog);
    click(m_command12, &Actions::downloadAndClearLog);
}

MainWindow::~MainWindow() = default;

void MainWindow::buildControls() {
    auto* image1 = new QLabel(this);
    image1->setObjectName(QStringLiteral("Image1"));
    // At fifteen twips a pixel, 585 by 660 is 39 by 44 pixels, the emblem's own size, so it is
    // neither cut nor padded.
    image1->setGeometry(twipsRect(2880, 0, 585, 660));
    image1->setPixmap(makeEmblem());

    auto label = [this](const char* name, const QString& text, QRect geometry, const QFont& font,
                        Qt::Alignment alignment) {
        auto* l = new QLabel(text, this);
        l->setObjectName(QString::fromLatin1(name));
        l->setGeometry(geometry);
        l->setFont(font);
        l->setAlignment(alignment);
        l->setAttribute(Qt::WA_TranslucentBackground);
        shrinkToFit(l, text);
        return l;
    };
    label("Label1", QStringLiteral("Pemerintah Kota Tarvesa"), twipsRect(3480, 0, 4095, 375),
          designFont(QStringLiteral("Modern No. 20"), 15.75, QFont::Serif, QFont::Bold),
          Qt::AlignHCenter | Qt::AlignTop);
    label("Label3", QStringLiteral("Orvane"), twipsRect(3480, 360, 4095, 255),
          designFont(QStringLiteral("Modern No. 20"), 9.75, QFont::Serif), Qt::AlignHCenter | Qt::AlignTop);
    horizontalLine(this, 120, 10200, 720)->setObjectName(QStringLiteral("Line1"));
    const QFont headingFont =
        designFont(QStringLiteral("Franklin Gothic Demi"), 18, QFont::SansSerif, QFont::DemiBold, true);
    label("Label7", QStringLiteral("Koneksi ke Server"), twipsRect(240, 840, 3735, 495), headingFont,
          Qt::AlignLeft | Qt::AlignTop);
    label("Label2", QStringLiteral("Koneksi ke Mesin FP"), twipsRect(240, 1320, 3735, 375), headingFont,
          Qt::AlignLeft | Qt::AlignTop);

    const QFont indicatorFont = designFont(QStringLiteral("Engravers MT"), 9.75, QFont::Serif, QFont::Medium);
    auto box = [this](const char* name, QRect geometry) {
        auto* b = new QLineEdit(this);
        b->setObjectName(QString::fromLatin1(name));
        b->setGeometry(geometry);
        b->setFrame(false);
        // A disabled box takes no typing and no focus. It is drawn from the palette's Disabled
        // group, which is why paintBox must write that group too.
        b->setEnabled(false);
        b->setText(QString::fromLatin1(name));  // design text, replaced before the window is shown
        return b;
    };
    m_text11 = box("Text11", twipsRect(4080, 960, 2895, 255));
    m_text11->setFont(indicatorFont);
    // The text colour chosen here lasts: later repaints read it back from the box and change only
    // the background.
    paintBox(m_text11, kRed, palette().color(QPalette::Active, QPalette::WindowText));
    // This box is hidden but its word is still kept current. Its light green stays, as the repaint
    // recolours only the other two boxes.
    m_text2 = box("Text2", twipsRect(7080, 960, 1215, 285));
    paintBox(m_text2, kLightGreen, palette().color(QPalette::Active, QPalette::WindowText));
    m_text2->setVisible(false);
    m_text6 = box("Text6", twipsRect(4080, 1440, 2895, 255));
    m_text6->setFont(indicatorFont);
    paintBox(m_text6, kRed, palette().color(QPalette::Active, QPalette::HighlightedText));

    const QFont buttonFont = designFont(QStringLiteral("Arial Rounded MT Bold"), 8.25, QFont::SansSerif);
    auto button = [this, &buttonFont](const char* name, const QString& caption, QRect geometry) {
        auto* b = new QPushButton(caption, this);
        b->setObjectName(QString::fromLatin1(name));
        b->setGeometry(geometry);
        b->setFont(buttonFont);
        b->setAutoDefault(false);
        // Eight pixels of the width are kept free of text: at fifteen twips a pixel, a button 2295
        // wide has 153 pixels and leaves 145 for its caption.
        shrinkToFit(b, caption, 8);
        return b;
    };
    m_command10 = button("Command10", QStringLiteral("Perbaharui Data Pegawai"), twipsRect(120, 1920, 2295, 375));
    m_command4 = button("Command4", QStringLiteral("Sinkronisasi Waktu"), twipsRect(2640, 1920, 2295, 375));
    m_command11 = button("Command11", QStringLiteral("Ambil Presensi Mesin FP"), twipsRect(5160, 1920, 2535, 375));
    m_command12 = button("Command12", QStringLiteral("Hapus Presensi Mesin FP"), twipsRect(7920, 1920, 2295, 375));
    horizontalLine(this, 120, 10200, 2400)->setObjectName(QStringLiteral("Line2"));

    m_text1 = new LogBoxWidget(QStringLiteral("activity"), this);
    m_text1->setObjectName(QStringLiteral("Text1"));
    m_text1->setGeometry(twipsRect(120, 2520, 10095, 4695));
    m_text1->setFont(designFont(QStringLiteral("Lucida Console"), 9.75, QFont::Monospace));

    // Ours: the strip between the activity log and the window's lower edge, two lines at most.
    m_statusLine = new QLabel(this);
    m_statusLine->setObjectName(QStringLiteral("StatusLine"));
    // The log ends at 2520 + 4695 = 7215 and this strip runs from 7230 to 7635, inside the
    // window's 7650. Changing one height means moving the others.
    m_statusLine->setGeometry(twipsRect(120, 7230, 10095, 405));
    m_statusLine->setFont(designFont(QStringLiteral("DejaVu Sans"), 7.5, QFont::SansSerif));
    m_statusLine->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_statusLine->setIndent(4);
    // The level's colour is set as the Window role, which a label paints only when it fills its
    // background. Plain text keeps angle brackets in a message from being read as markup.
    m_statusLine->setAutoFillBackground(true);
    m_statusLine->setTextFormat(Qt::PlainText);

    // Tab would otherwise follow creation order. Each call places its second widget right after
    // its first, so the pairs are chained from the front: Command4, Text1, Command10, Command11,
    // Command12.
    setTabOrder(m_command4, m_text1);
    setTabOrder(m_text1, m_command10);
    setTabOrder(m_command10, m_command11);
    setTabOrder(m_command11, m_command12);
    m_command4->setFocus(Qt::OtherFocusReason);
}

void MainWindow::paintBox(QLineEdit* box, const QColor& background, const QColor& text) {
    QPalette palette = box->palette();
    // With the same colours in all three groups the box looks alike whether or not the window is
    // active, and reading the Active group tells what the disabled box shows.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Base, background);
        palette.setColor(group, QPalette::Text, text);
    }
    box->setPalette(palette);
}

void MainWindow::paintIndicators(const StationState& shown) {
    m_text6->setText(terminalsReachabilityWord(shown));
    m_text2->setText(linkStateWord(shown.everyLinkUp()));
    m_text11->setText(serverReachabilityWord(shown.server));
    // This reads the words back from the boxes, so it must run after the setText calls above. A
    // word that isConnectedWord does not accept turns the box red.
    auto colour = [](QLineEdit* box) {
        paintBox(box, isConnectedWord(box->text()) ? kGreen : kRed,
                 box->palette().color(QPalette::Active, QPalette::Text));
    };
    colour(m_text11);
    colour(m_text6);
    // These are kept because the note setters rebuild the tooltips between repaints, when no state
    // is passed in.
    m_serverCheckNote = shown.server.note;
    m_terminalStates = shown.terminals;
    paintTooltips();
}

void MainWindow::paintTooltips() {
    // What the last check found and when, for whoever hovers over the box.
    const QString unchecked = QStringLiteral("Belum diperiksa.");
    // An empty peer or an empty last part is dropped, but the note always has its line: with only
    // the last part given, the result is "Belum diperiksa." and that part below it.
    auto tooltip = [&unchecked](const QString& peer, const QString& note, const QString& more) {
        QStringList lines;
        if (!peer.isEmpty()) {
            lines.append(peer);
        }
        lines.append(note.isEmpty() ? unchecked : note);
        if (!more.isEmpty()) {
            lines.append(more);
        }
        return lines.join(u'\n');
    };
    m_text11->setToolTip(tooltip(m_serverName, m_serverCheckNote, m_uploadNote));
    const QString linkNote0 = m_linkNotes.isEmpty() ? QString() : m_linkNotes.first();
    // The painted states decide the form, not the configured names. The lists are filled by
    // different calls and may differ in length, so each is checked for being empty before its
    // first entry is read.
    if (m_terminalStates.size() <= 1) {
        const QString address = m_terminals.isEmpty() ? QString() : m_terminals.first().address;
        const QString checkNote = m_terminalStates.isEmpty() ? QString() : m_terminalStates.first().reach.note;
        m_text6->setToolTip(
            tooltip(address.isEmpty() ? QString() : QStringLiteral("Mesin FP %1").arg(address), checkNote, linkNote0));
        return;
    }
    // Each terminal on a line, with what its last check found and its link under it.
    QStringList lines;
    for (int index = 0; index < m_terminalStates.size(); ++index) {
        const TerminalState& terminal = m_terminalStates[index];
        // States, settings and link notes are matched by position alone. A state with no setting
        // at its index gets an empty one instead of a read past the end.
        lines.append(terminalStateLine(index < m_terminals.size() ? m_terminals[index] : TerminalSetting{}, terminal));
        const QString& note = terminal.reach.note;
        // The note's first line is left out and the rest is joined into one: "a", "b", "c" on
        // three lines adds "b c", indented. A note of a single line adds nothing.
        if (const qsizetype lineBreak = note.indexOf(u'\n'); lineBreak >= 0) {
            lines.append(QStringLiteral("    ") + note.mid(lineBreak + 1).replace(u'\n', u' '));
        }
        if (index < m_linkNotes.size() && !m_linkNotes[index].isEmpty()) {
            for (const QString& line : m_linkNotes[index].split(u'\n')) {
                lines.append(QStringLiteral("    ") + line);
            }
        }
    }
    m_text6->setToolTip(lines.join(u'\n'));
}

void MainWindow::setUploadNote(const QString& note) {
    m_uploadNote = note;
    paintTooltips();
}

void MainWindow::setLinkNotes(const QStringList& notes) {
    m_linkNotes = notes;
    paintTooltips();
}

void MainWindow::showStatus(const StatusLine& line) {
    const QString text = line.todo.isEmpty() ? line.facts : line.facts + u'\n' + line.todo;
    QPalette palette = m_statusLine->palette();
    // Any level other than Fine and Waiting falls through to the act-now colour.
    const QColor background = line.level == StatusLevel::Fine      ? kStatusFine
                              : line.level == StatusLevel::Waiting ? kStatusWaiting
                                                                   : kStatusActNow;
    palette.setColor(QPalette::Window, background);
    palette.setColor(QPalette::WindowText, Qt::black);
    m_statusLine->setPalette(palette);
    // A long line is drawn smaller rather than cut; the tooltip holds it whole all the same.
    QFont font = m_statusLine->font();
    // Measuring starts again from full size each time, or one long message would leave all later
    // ones small. From 7.5 points there are at most six steps down to 6.
    font.setPointSizeF(7.5);
    const QStringList lines = text.split(u'\n');
    // The lines are measured apart because horizontalAdvance does not break at a newline and would
    // add their widths together.
    auto widest = [&lines](const QFont& f) {
        qreal width = 0;
        for (const QString& l : lines) {
            width = std::max(width, QFontMetricsF(f).horizontalAdvance(l));
        }
        return width;
    };
    while (font.pointSizeF() > 6 && widest(font) > m_statusLine->width() - 8) {
        font.setPointSizeF(font.pointSizeF() - 0.25);
    }
    m_statusLine->setFont(font);
    m_statusLine->setText(text);
    m_statusLine->setToolTip(text);
}

void MainWindow::setPeerNames(const QList<TerminalSetting>& terminals, const QString& server) {
    // The tooltips are not rebuilt here; the new names show from the next repaint or note.
    m_terminals = terminals;
    m_serverName = server.isEmpty() ? QString() : QStringLiteral("Server %1").arg(server);
}

QWidget* MainWindow::control(const QString& name) const {
    // The match is on the exact object name given in buildControls; an unknown name gives null.
    return findChild<QWidget*>(name);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (!m_unloaded) {
        // Set before the handler runs, so that a second close event, even one raised from within
        // the handler, does not unload twice. The handler cannot refuse the close: the event is
        // accepted in either case.
        m_unloaded = true;
        runHandler(m_actions.unload, *m_text1);
    }
    event->accept();
}

}  // namespace station
