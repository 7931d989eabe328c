// The real backend: each dialog a modal FLTK window laid out from its template, its controls
// FLTK widgets that report to the dialog procedure through the same dispatch as the scripted
// backend, and what the procedure draws through device contexts shown over the controls.
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Menu_Window.H>
#include <FL/Fl_Round_Button.H>
#include <FL/Fl_Slider.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <X11/Xlib.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "plugin/winsys/winsys_control.h"
#include "plugin/winsys/winsys_internal.h"

namespace winsys {
namespace {

// Shows a dialog's windows as FLTK widgets and feeds user input back into the winsys state.
// BaseUnits has to run before Open, because it opens the display and sets the font sizes Open
// uses. Open builds the widgets and hangs a Shown record on the dialog's backendData, which links
// the two sides until Close frees it. Widget callbacks update the control's record and then call
// the procedure, while ControlChanged and SurfaceChanged carry changes the other way. Run pumps
// FLTK events until the dialog is marked as ended or its window is hidden.
const Fl_Font kFont = FL_HELVETICA;

int FontPixels(int points)
{
    // Points become pixels at 96 per inch: 8 points give 10.67, rounded to 11. A size of zero or
    // less counts as 8 points, and the result is at least 6.
    return std::max(6, static_cast<int>(std::lround((points > 0 ? points : 8) * 96.0 / 72.0)));
}

// What the dialog procedure drew through its device contexts, on top of the controls.
class PaintedLayer : public Fl_Widget {
public:
    PaintedLayer(Window *dialog)
        : Fl_Widget(0, 0, dialog->clientWidth() * Zoom(), dialog->clientHeight() * Zoom()), dialog_(dialog)
    {
    }
    // `given` in client pixels; kept in the surface's (zoomed) pixels.
    void Add(const RECT &given)
    {
        const int z = Zoom(), cw = dialog_->clientWidth() * z, ch = dialog_->clientHeight() * z;
        const RECT r{given.left * z, given.top * z, given.right * z, given.bottom * z};
        // Keeps one rectangle around everything drawn so far, because a redraw has to restore
        // older drawing too. {10,10,50,50} followed by {40,20,90,30} gives {10,10,90,50}.
        if (!any_) {
            painted_ = r;
            any_ = true;
        } else {
            painted_.left = std::min(painted_.left, r.left);
            painted_.top = std::min(painted_.top, r.top);
            painted_.right = std::max(painted_.right, r.right);
            painted_.bottom = std::max(painted_.bottom, r.bottom);
        }
        // Clipped after the union, since StretchBlt passes its rectangle on even where it runs
        // past the client area.
        painted_.left = std::max<LONG>(0, painted_.left);
        painted_.top = std::max<LONG>(0, painted_.top);
        painted_.right = std::min<LONG>(cw, painted_.right);
        painted_.bottom = std::min<LONG>(ch, painted_.bottom);
        redraw();
    }
    void draw() override
    {
        // Drawing that fell wholly outside the client area leaves an empty or inverted rectangle,
        // which must not become a size below.
        if (!any_ || painted_.right <= painted_.left || painted_.bottom <= painted_.top)
            return;
        const int w = painted_.right - painted_.left, h = painted_.bottom - painted_.top;
        rgb_.resize(static_cast<size_t>(w) * h * 3);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint32_t p =
                    dialog_->surface[static_cast<size_t>(painted_.top + y) * dialog_->clientWidth() * Zoom() +
                                     painted_.left + x];
                unsigned char *o = &rgb_[(static_cast<size_t>(y) * w + x) * 3];
                // The surface holds 0x00RRGGBB and FLTK wants three bytes in the order red, green,
                // blue: 0x00336699 becomes 33, 66, 99.
                o[0] = static_cast<unsigned char>(p >> 16);
                o[1] = static_cast<unsigned char>(p >> 8);
                o[2] = static_cast<unsigned char>(p);
            }
        fl_draw_image(rgb_.data(), painted_.left, painted_.top, w, h, 3);
    }

private:
    Window *dialog_;
    RECT painted_{};
    bool any_ = false;
    std::vector<unsigned char> rgb_;
};

// The value of a slider being dragged, in a small window of its own just above the thumb:
// FLTK hides its tooltips while a mouse button is down, so the slider's tooltip cannot show it.
class DragTipWindow : public Fl_Menu_Window {
public:
    DragTipWindow() : Fl_Menu_Window(0, 0, 10, 10)
    {
        // An override window bypasses the window manager, so it gets no frame.
        set_override();
        clear_border();
        // An FLTK window becomes the current group when constructed. Without this call, widgets
        // created later would be added to the tip.
        end();
    }
    void Show(const std::string &text, int centreX, int aboveY, int fontSize)
    {
        text_ = text;
        size_ = fontSize;
        copy_label(text_.c_str());  // its window's name too, as a window list shows it
        // The font must be set before fl_width and fl_height, which measure in the current one.
        fl_font(kFont, size_);
        const int w = static_cast<int>(std::lround(fl_width(text_.c_str()))) + 8, h = fl_height() + 4;
        // Centred on the given x with its bottom edge 2 pixels above aboveY, but not above the top
        // of the screen. With a height of 17 and aboveY of 200 it starts at 181.
        resize(centreX - w / 2, std::max(0, aboveY - h - 2), w, h);
        if (!shown())
            show();
        redraw();
    }
    void draw() override
    {
        fl_color(fl_rgb_color(255, 255, 225));
        fl_rectf(0, 0, w(), h());
        fl_color(FL_BLACK);
        fl_rect(0, 0, w(), h());
        fl_font(kFont, size_);
        fl_draw(text_.c_str(), 4, h() - 2 - fl_descent());
    }
    const std::string &text() const { return text_; }

private:
    std::string text_;
    int size_ = 11;
};

// One tip serves all sliders. It is made at the first drag, hidden on release or when a dialog
// closes, and then used again.
DragTipWindow *dragTip = nullptr;

// A trackbar: FLTK's slider in the middle, the ticks on the side or sides the style asks for.
class Trackbar : public Fl_Slider {
public:
    Trackbar(Window *control, int x, int y, int w, int h, int fontSize)
        : Fl_Slider((control->style & TBS_VERT) ? FL_VERT_NICE_SLIDER : FL_HOR_NICE_SLIDER, x, y, w, h, nullptr),
          control_(control), fontSize_(fontSize)
    {
        box(FL_FLAT_BOX);
        // Limits the slider to whole positions, as tbPos is an integer.
        step(1);
        Sync();
    }
    // Copies range and position from the control's record into the widget. Setting the value in
    // code does not run the callback, so no scroll message results.
    void Sync()
    {
        bounds(control_->tbMin, control_->tbMax);
        value(control_->tbPos);
        ShowValue();
        redraw();
    }
    // The position in the tooltip.
    void ShowValue() { copy_tooltip(std::to_string(control_->tbPos).c_str()); }
    // A Windows trackbar's keys, whatever the orientation: the winsys layer moves the position.
    static int VirtualKey(int key)
    {
        switch (key) {
        case FL_Page_Up: return VK_PRIOR;
        case FL_Page_Down: return VK_NEXT;
        case FL_Home: return VK_HOME;
        case FL_End: return VK_END;
        case FL_Left: return VK_LEFT;
        case FL_Up: return VK_UP;
        case FL_Right: return VK_RIGHT;
        case FL_Down: return VK_DOWN;
        default: return 0;
        }
    }
    int handle(int event) override
    {
        if (event == FL_KEYBOARD) {
            const int key = VirtualKey(Fl::event_key());
            // Combinations with Ctrl, Alt or Meta are left alone. A key taken here does not reach
            // Fl_Slider, whose own arrow-key handling would otherwise move the value as well.
            if (key && !(Fl::event_state() & (FL_CTRL | FL_ALT | FL_META))) {
                SliderKey(control_, key);
                return 1;
            }
            // Keys not taken, such as Tab, are reported as unused so that FLTK offers them
            // elsewhere.
            return 0;
        }
        if (event == FL_FOCUS)
            control_->parent->focus = control_;
        // The base class runs Changed during a push or drag, so tbPos is already new when the tip
        // reads it below.
        const int used = Fl_Slider::handle(event);
        if ((event == FL_PUSH || event == FL_DRAG) && used && window()) {
            if (!dragTip)
                dragTip = new DragTipWindow;
            // The tip follows the pointer sideways, while its height comes from the slider's top
            // edge in screen coordinates.
            dragTip->Show(std::to_string(control_->tbPos), Fl::event_x_root(), window()->y_root() + y(), fontSize_);
        }
        if (event == FL_RELEASE) {
            // Hidden before the procedure hears of the release, so the tip does not linger while
            // that runs.
            if (dragTip)
                dragTip->hide();
            // Changed has sent TB_THUMBTRACK during the drag; these two complete the sequence in
            // the same order as winsysDragSlider.
            SliderMoved(control_, control_->tbPos, TB_THUMBPOSITION);
            SliderMoved(control_, control_->tbPos, TB_ENDTRACK);
        }
        return used;
    }
    static void Changed(Fl_Widget *w, void *)
    {
        auto *t = static_cast<Trackbar *>(w);
        const int position = static_cast<int>(std::lround(t->value()));
        // Pointer movement that rounds to the same position sends no message.
        if (position == t->control_->tbPos)
            return;
        // The record is updated before the message goes out, because the procedure may answer it
        // with TBM_GETPOS.
        t->control_->tbPos = position;
        t->ShowValue();
        SliderMoved(t->control_, position, TB_THUMBTRACK);
    }
    void draw() override
    {
        const bool vertical = (control_->style & TBS_VERT) != 0;
        const bool both = (control_->style & TBS_BOTH) != 0;
        const bool before = both || (control_->style & TBS_TOP);  // top, or left when vertical
        // Without a side style the ticks go below, or to the right when vertical. TBS_TOP moves
        // them to the other side, and TBS_BOTH draws both.
        const bool after = both || !(control_->style & TBS_TOP);
        const bool ticks = !(control_->style & TBS_NOTICKS);
        fl_push_clip(x(), y(), w(), h());
        fl_color(FL_BACKGROUND_COLOR);
        fl_rectf(x(), y(), w(), h());
        const int m = 4 * Zoom();  // room for ticks
        int sx = x(), sy = y(), sw = w(), sh = h();
        if (ticks) {
            if (vertical) {
                // The space for ticks is taken from the slider on the sides that carry them, so
                // the two do not overlap.
                if (before) { sx += m; sw -= m; }
                if (after) sw -= m;
            } else {
                if (before) { sy += m; sh -= m; }
                if (after) sh -= m;
            }
        }
        Fl_Slider::draw(sx, sy, std::max(1, sw), std::max(1, sh));
        if (ticks) {
            fl_color(FL_FOREGROUND_COLOR);
            // At least 1, so that an empty range does not divide by zero.
            const int span = std::max(1, control_->tbMax - control_->tbMin);
            const int length = vertical ? sh : sw;
            // The knob's centre cannot reach the ends of the channel, so ticks are spread over the
            // length less one knob. With a length of 200 and a knob of 16, position 50 of 0 to 100
            // lies at 8 + 50 × 184 / 100 = 100.
            const int knob = std::max(6, static_cast<int>(slider_size() * length + 0.5));
            std::vector<int> at{control_->tbMin, control_->tbMax};
            // The same interior positions as InteriorTicks gives. Testing the frequency in the
            // loop condition stops a value of zero or less from looping for ever.
            if (control_->style & TBS_AUTOTICKS)
                for (long long p = control_->tbMin + static_cast<long long>(control_->tbFreq);
                     control_->tbFreq > 0 && p < control_->tbMax; p += control_->tbFreq)
                    at.push_back(static_cast<int>(p));
            for (int p : at) {
                const int offset = knob / 2 + static_cast<int>((static_cast<long long>(p - control_->tbMin) *
                                                                (length - knob)) / span);
                if (vertical) {
                    const int ty = sy + offset;
                    if (before) fl_line(x(), ty, x() + m - 2, ty);
                    if (after) fl_line(sx + sw + 1, ty, x() + w() - 1, ty);
                } else {
                    const int tx = sx + offset;
                    if (before) fl_line(tx, y(), tx, y() + m - 2);
                    if (after) fl_line(tx, sy + sh + 1, tx, y() + h() - 1);
                }
            }
        }
        if (control_->style & WS_BORDER) {
            fl_color(FL_DARK3);
            fl_rect(x(), y(), w(), h());
        }
        fl_pop_clip();
    }

private:
    Window *control_;
    int fontSize_;
};

// A group box: an etched frame whose top line the text interrupts.
class GroupBox : public Fl_Widget {
public:
    GroupBox(int x, int y, int w, int h, const char *text, int fontSize)
        : Fl_Widget(x, y, w, h, nullptr), text_(text), fontSize_(fontSize)
    {
    }
    void draw() override
    {
        fl_font(kFont, fontSize_);
        // The frame starts halfway down the text line, so the caption sits across its top edge.
        const int top = y() + fl_height() / 2;
        fl_draw_box(FL_ENGRAVED_FRAME, x(), top, w(), h() - (top - y()), FL_BACKGROUND_COLOR);
        if (!text_.empty()) {
            const int tw = static_cast<int>(fl_width(text_.c_str()));
            fl_color(FL_BACKGROUND_COLOR);
            // Paints over the frame line behind the caption before the text is drawn. The frame
            // itself has no fill, so controls inside the box stay visible.
            fl_rectf(x() + 6 * Zoom(), y(), tw + 4 * Zoom(), fl_height());
            fl_color(FL_FOREGROUND_COLOR);
            fl_draw(text_.c_str(), x() + 8 * Zoom(), y() + fl_height() - fl_descent());
        }
    }

private:
    std::string text_;
    int fontSize_;
};

// Allocated by Open, reached through the dialog's backendData and deleted by Close. The FLTK
// window owns the widgets; the pointers here are for lookup.
struct Shown {
    Fl_Double_Window *window = nullptr;
    PaintedLayer *layer = nullptr;
    std::vector<std::pair<Window *, Fl_Widget *>> widgets;

    Fl_Widget *WidgetOf(const Window *control) const
    {
        for (const auto &[c, widget] : widgets)
            if (c == control)
                return widget;
        // Null for a control that got no widget, and also when no control has the focus.
        return nullptr;
    }
    Window *ControlOf(const Fl_Widget *widget) const
    {
        for (const auto &[c, w] : widgets)
            if (w == widget)
                return c;
        // Null when the focus is on something other than a control of this dialog, for example the
        // window itself.
        return nullptr;
    }
};

// The dialog's window: Tab and Shift+Tab move the focus as the winsys layer does, through the
// controls with WS_TABSTOP in template order, and the layer learns where the focus went.
class DialogWindow : public Fl_Double_Window {
public:
    DialogWindow(Window *dialog, Shown *shown)
        : Fl_Double_Window(dialog->rect.left, dialog->rect.top, dialog->clientWidth() * Zoom(),
                           dialog->clientHeight() * Zoom()),
          dialog_(dialog), shown_(shown)
    {
    }
    int handle(int event) override
    {
        // Caught before the base class sees it, so FLTK's own Tab navigation does not move the
        // focus a second time. Shift is let through, as it picks the direction.
        if (event == FL_KEYBOARD && Fl::event_key() == FL_Tab &&
            !(Fl::event_state() & (FL_CTRL | FL_ALT | FL_META))) {
            // A mouse click may have moved FLTK's focus, so the step has to start from where it is
            // now.
            if (Window *now = shown_->ControlOf(Fl::focus()))
                dialog_->focus = now;
            MoveFocus(dialog_, (Fl::event_state() & FL_SHIFT) != 0);
            if (Fl_Widget *w = shown_->WidgetOf(dialog_->focus))
                w->take_focus();
            return 1;
        }
        const int used = Fl_Double_Window::handle(event);
        // Any event can move the focus. The window still exists here even if the event ended the
        // dialog, since Close runs after the loop.
        if (Window *now = shown_->ControlOf(Fl::focus()))
            dialog_->focus = now;
        return used;
    }

private:
    Window *dialog_;
    Shown *shown_;
};

void ButtonCallback(Fl_Widget *w, void *data)
{
    auto *control = static_cast<Window *>(data);
    // FLTK has already flipped the button, so clicking a checked one would switch it off. Its
    // recorded state is put back first, and ButtonClicked then changes the group through
    // ControlChanged.
    if (control->kind == Kind::RadioButton)
        static_cast<Fl_Button *>(w)->value(control->checked == BST_CHECKED);  // the click decides
    ButtonClicked(control);
}

void WindowCallback(Fl_Widget *, void *data)
{
    auto *dialog = static_cast<Window *>(data);
    // FLTK uses the window's callback for both Escape and the close box, and the current event
    // tells them apart. The window is not hidden here, so the procedure can keep the dialog open.
    if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape)
        PressEscape(ToHandle(dialog));
    else
        PressCloseBox(ToHandle(dialog));
}

class Fltk : public Backend {
public:
    bool BaseUnits(const WinsysDialogLayout &layout, int &x, int &y) override
    {
        // Without a display this returns false, and winsysDialogBoxLayout answers -1 before it
        // creates a window.
        if (!OpenDisplay())
            return false;
        fontSize_ = FontPixels(layout.pointSize);
        fl_font(kFont, fontSize_);
        // The units are measured at the dialog's own size and multiplied by the zoom, with the font.
        zoomedFont_ = fontSize_ * Zoom();
        const char *letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
        // The average width of the 52 letters, rounded by adding half of 52: a total of 338 pixels
        // gives 364 / 52 = 7.
        x = (static_cast<int>(std::lround(fl_width(letters))) + 26) / 52;
        y = fl_height();
        return x > 0 && y > 0;
    }

    bool Open(Window *dialog) override
    {
        auto *shown = new Shown;
        // Constructing the window makes it the current group, so the widgets created from here
        // until win->end() become its children.
        auto *win = new DialogWindow(dialog, shown);
        win->copy_label(dialog->text.c_str());
        for (Window *c : dialog->children) {
            const int z = Zoom();
            const int x = c->rect.left * z, y = c->rect.top * z, w = c->clientWidth() * z, h = c->clientHeight() * z;
            Fl_Widget *widget = nullptr;
            switch (c->kind) {
            case Kind::PushButton: {
                auto *b = new Fl_Button(x, y, w, h);
                b->copy_label(c->text.c_str());
                b->callback(ButtonCallback, c);
                // Enter presses the OK button, chosen by its id and not by a default-button style.
                if (c->id == IDOK)
                    b->shortcut(FL_Enter);
                widget = b;
                break;
            }
            case Kind::RadioButton: {
                auto *b = new Fl_Round_Button(x, y, w, h);
                b->copy_label(c->text.c_str());
                b->callback(ButtonCallback, c);
                b->value(c->checked == BST_CHECKED);
                widget = b;
                break;
            }
            case Kind::GroupBox:
                widget = new GroupBox(x, y, w, h, c->text.c_str(), zoomedFont_);
                break;
            case Kind::Static: {
                auto *b = new Fl_Box(x, y, w, h);
                b->copy_label(c->text.c_str());
                b->align(FL_ALIGN_TOP_LEFT | FL_ALIGN_INSIDE);
                widget = b;
                break;
            }
            case Kind::Trackbar: {
                auto *t = new Trackbar(c, x, y, w, h, zoomedFont_);
                t->callback(Trackbar::Changed);
                // Makes FLTK call back while the thumb is being dragged, not only when it is
                // released.
                t->when(FL_WHEN_CHANGED);
                widget = t;
                break;
            }
            // A control of another kind gets no widget, but it stays in the dialog's list and
            // still receives messages.
            default:
                break;
            }
            if (widget) {
                // Only the controls with WS_TABSTOP take the focus from the keyboard.
                if (!(c->style & WS_TABSTOP))
                    widget->clear_visible_focus();
                widget->labelfont(kFont);
                widget->labelsize(zoomedFont_);
                shown->widgets.emplace_back(c, widget);
            }
        }
        // Added last, so it is drawn over the controls. A plain Fl_Widget takes no events, so
        // clicks go through to what lies beneath.
        shown->layer = new PaintedLayer(dialog);
        win->end();
        win->callback(WindowCallback, dialog);
        // FLTK wants this set before the window is shown.
        win->set_modal();
        shown->window = win;
        dialog->backendData = shown;
        win->show();
        return true;
    }

    void Run(Window *dialog) override
    {
        auto *shown = static_cast<Shown *>(dialog->backendData);
        // The X server refuses to give the focus to a window that is not yet viewable, so this
        // wait has to come before XSetInputFocus.
        shown->window->wait_for_expose();
        // The keyboard comes to the dialog even without a window manager to hand it over, to the
        // control WM_INITDIALOG left with the focus.
        XSetInputFocus(fl_display, fl_xid(shown->window), RevertToParent, CurrentTime);
        if (Fl_Widget *w = shown->WidgetOf(dialog->focus))
            w->take_focus();
        Fl::flush();
        // Runs before the event loop; if the dialog has ended by the time it returns, the loop
        // below is skipped.
        RunScript(dialog);
        // Callbacks set ended while Fl::wait handles events. The second test leaves the loop if
        // the window is hidden in some other way.
        while (!dialog->ended && shown->window->shown())
            Fl::wait();
        // A window that vanished without EndDialog is treated as closed by the user, which gives
        // the procedure its chance to set a result.
        if (!dialog->ended)
            PressCloseBox(ToHandle(dialog));
    }

    void Close(Window *dialog) override
    {
        // The dialog can end in the middle of a drag, with no release to hide the tip.
        if (dragTip)
            dragTip->hide();
        auto *shown = static_cast<Shown *>(dialog->backendData);
        shown->window->hide();
        // Deletes the child widgets too. The Shown record goes after the window, which holds a
        // pointer to it.
        delete shown->window;
        delete shown;
        // From here on ControlChanged and SurfaceChanged find no record and do nothing.
        dialog->backendData = nullptr;
        // Sends the hiding to the display now, as no event loop may run for a while.
        Fl::flush();
    }

    void SurfaceChanged(Window *dialog, const RECT &r) override
    {
        if (auto *shown = static_cast<Shown *>(dialog->backendData))
            shown->layer->Add(r);
    }

    void ControlChanged(Window *control) override
    {
        auto *shown = control->parent ? static_cast<Shown *>(control->parent->backendData) : nullptr;
        // Controls can change before Open or after Close; Open reads their state when it builds
        // the widgets.
        if (!shown)
            return;
        for (auto &[c, widget] : shown->widgets)
            if (c == control) {
                if (c->kind == Kind::Trackbar)
                    static_cast<Trackbar *>(widget)->Sync();
                else if (c->kind == Kind::RadioButton)
                    static_cast<Fl_Button *>(widget)->value(c->checked == BST_CHECKED);
            }
    }

    bool Capture(Window *dialog, uint32_t *pixels) override
    {
        auto *shown = static_cast<Shown *>(dialog->backendData);
        if (!shown)
            return false;
        // Pending redraws must reach the window before its pixels are read back.
        Fl::flush();
        shown->window->make_current();
        // One window pixel for each client pixel (its top left one, zoomed).
        const int z = Zoom(), w = dialog->clientWidth(), h = dialog->clientHeight();
        unsigned char *rgb = fl_read_image(nullptr, 0, 0, w * z, h * z);
        if (!rgb)
            return false;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Steps z pixels along the row and z rows down. With a zoom of 2 and a width of
                // 100, pixel (3, 1) is number 2 × 200 + 6 = 406 in the image, at byte 1218.
                const unsigned char *p = rgb + (static_cast<size_t>(y) * z * w * z + static_cast<size_t>(x) * z) * 3;
                pixels[static_cast<size_t>(y) * w + x] = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
            }
        delete[] rgb;
        return true;
    }

    void OpenTop(Window *top) override
    {
        // Without a display the window record still exists but has no FLTK window. CloseTop then
        // deletes a null pointer, which does nothing.
        if (!OpenDisplay())
            return;
        auto *win = new Fl_Double_Window(top->rect.left, top->rect.top, top->clientWidth(), top->clientHeight());
        win->copy_label(top->text.c_str());
        win->end();
        win->show();
        top->backendData = win;
    }

    void CloseTop(Window *top) override
    {
        delete static_cast<Fl_Double_Window *>(top->backendData);
        top->backendData = nullptr;
    }

    bool DragTip(std::string &text) override
    {
        // With no tip on screen the caller's text is left untouched.
        if (!dragTip || !dragTip->shown())
            return false;
        text = dragTip->text();
        return true;
    }

private:
    static bool OpenDisplay()
    {
        // Tried once for the life of the process, and a failure is remembered too.
        static int state = 0;  // 0 untried, 1 open, -1 none
        if (state == 0) {
            // Opened by hand because FLTK's own opening ends the process when there is no display,
            // whereas here it has to become an ordinary failure.
            Display *display = XOpenDisplay(nullptr);
            if (display) {
                fl_open_display(display);
                state = 1;
            } else {
                state = -1;
            }
        }
        return state == 1;
    }
    // Set by the latest BaseUnits call; the second is the first times the zoom.
    int fontSize_ = 11, zoomedFont_ = 11;
};

}  // namespace

Backend &FltkBackend()
{
    // Created on first use and shared by all dialogs, so what belongs to one dialog is kept in its
    // Shown record, not here.
    static Fltk backend;
    return backend;
}

}  // namespace winsys
