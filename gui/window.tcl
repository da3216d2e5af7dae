# The widgets of the tarvex-gui window. Compiled into the program; the
# program sets the array `init` (title, fonts, texts, initial values) and
# provides the commands tarvex::* that hold every rule.

namespace eval tarvex {
    # Pixels per pixel of a 96 dpi screen: borders, paddings, check boxes and
    # the scroll bar grow with the text on a denser screen.
    variable scale 1.0
    # The light theme's colours.
    variable colors
    array set colors {
        bg          #f4f5f7
        field       #ffffff
        text        #1d2125
        border      #b9bfc7
        darkborder  #8b939d
        light       #fbfbfc
        dark        #d5d9df
        hover       #e8ebef
        pressed     #d9dee5
        disabledfg  #a1a7af
        accent      #2563c9
        accenthover #1e55b0
        accentpress #1a4a99
        trough      #e4e7eb
    }
}

# A length of `n` pixels on a 96 dpi screen, on this one.
proc tarvex::px {n} {
    variable scale
    return [expr {max(1, round($n * $scale))}]
}

# Sizes from the screen's density; the standard fonts in points, so that
# they follow it too (some builds give them in pixels).
proc tarvex::setupscaling {} {
    variable scale
    set scale [expr {max(1.0, [winfo fpixels . 1i] / 96.0)}]
    foreach f {TkDefaultFont TkTextFont TkFixedFont TkMenuFont TkHeadingFont TkCaptionFont
               TkSmallCaptionFont TkIconFont TkTooltipFont} {
        if {[catch {font configure $f -size} size] || $size >= 0} continue
        font configure $f -size [expr {max(1, round(-$size * 72.0 / 96.0))}]
    }
}

# A clean light theme on the toolkit's "clam" one.
proc tarvex::setuptheme {hdrfont} {
    variable colors
    ttk::style theme use clam
    ttk::style configure . -background $colors(bg) -foreground $colors(text) \
        -bordercolor $colors(border) -lightcolor $colors(light) -darkcolor $colors(dark) \
        -troughcolor $colors(trough) -selectbackground $colors(accent) \
        -selectforeground white -fieldbackground $colors(field) -focuscolor $colors(accent) \
        -insertcolor $colors(text)
    ttk::style map . -background [list disabled $colors(bg) active $colors(hover)] \
        -foreground [list disabled $colors(disabledfg)]
    ttk::style configure TButton -padding [list [px 10] [px 3]] -width -10 \
        -background $colors(light) -lightcolor $colors(light) -darkcolor $colors(light)
    ttk::style map TButton \
        -background [list disabled $colors(bg) pressed $colors(pressed) active $colors(hover)] \
        -lightcolor [list pressed $colors(pressed) active $colors(hover)] \
        -darkcolor [list pressed $colors(pressed) active $colors(hover)] \
        -bordercolor [list focus $colors(accent)]
    # Help: white and flat, in every state.
    ttk::style configure Help.TButton -background white -lightcolor white -darkcolor white \
        -bordercolor white -relief flat -padding [list [px 8] [px 2]] -width -6
    ttk::style map Help.TButton -background [list pressed $colors(pressed) active white] \
        -lightcolor [list active white pressed $colors(pressed)] \
        -darkcolor [list active white pressed $colors(pressed)] \
        -bordercolor [list focus $colors(accent) active $colors(border)] \
        -relief [list {} flat]
    # GO: the one button that starts something stands out.
    ttk::style configure Go.TButton -font $hdrfont -foreground white \
        -background $colors(accent) -lightcolor $colors(accent) -darkcolor $colors(accent) \
        -bordercolor $colors(accentpress) -padding [list [px 18] [px 5]]
    ttk::style map Go.TButton \
        -foreground [list disabled $colors(disabledfg)] \
        -background [list disabled $colors(dark) pressed $colors(accentpress) \
                         active $colors(accenthover)] \
        -lightcolor [list disabled $colors(dark) pressed $colors(accentpress) \
                         active $colors(accenthover)] \
        -darkcolor [list disabled $colors(dark) pressed $colors(accentpress) \
                        active $colors(accenthover)] \
        -bordercolor [list disabled $colors(border)]
    checkboxes
    foreach cls {TCheckbutton TRadiobutton} {
        ttk::style configure $cls -indicatorsize [px 13] -padding [px 2] \
            -indicatormargin [list [px 1] [px 1] [px 5] [px 1]] \
            -indicatorbackground $colors(field) -upperbordercolor $colors(darkborder) \
            -lowerbordercolor $colors(darkborder)
        ttk::style map $cls -indicatorbackground \
            [list pressed $colors(pressed) disabled $colors(bg)] \
            -indicatorforeground [list disabled $colors(disabledfg) {} $colors(accent)]
    }
    ttk::style configure TEntry -padding [list [px 4] [px 2]] -insertwidth [px 1]
    ttk::style map TEntry -fieldbackground [list disabled $colors(bg)] \
        -bordercolor [list focus $colors(accent)] \
        -lightcolor [list focus $colors(accent)] -darkcolor [list focus $colors(accent)]
    ttk::style configure TScrollbar -arrowsize [px 14] -gripcount 0 \
        -background $colors(dark) -bordercolor $colors(trough) -troughcolor $colors(trough) \
        -lightcolor $colors(dark) -darkcolor $colors(dark) -arrowcolor $colors(text)
    ttk::style map TScrollbar -background [list active $colors(border)]
    ttk::style configure TProgressbar -background $colors(accent) -troughcolor $colors(trough) \
        -bordercolor $colors(border) -lightcolor $colors(accent) -darkcolor $colors(accent) \
        -thickness [px 10]
    ttk::style configure Section.TFrame -relief groove -borderwidth [px 3]
    ttk::style configure Area.TFrame -relief solid -borderwidth 1 -bordercolor $colors(border)
    ttk::style configure Heading.TLabel -font $hdrfont
    # The classic widgets of the standard dialogs (message boxes, the folder
    # chooser) take the same colours.
    foreach cls {Toplevel Frame Label Message Canvas} {
        option add *$cls.background $colors(bg) widgetDefault
    }
    option add *Label.foreground $colors(text) widgetDefault
    option add *Listbox.background $colors(field) widgetDefault
    option add *Canvas.background $colors(field) widgetDefault
    option add *selectBackground $colors(accent) widgetDefault
    option add *selectForeground white widgetDefault
    . configure -background $colors(bg)
}

# Check boxes drawn at the screen's scale: a rounded box, filled with the
# accent colour and a white tick when checked, and room after it.
proc tarvex::checkbox {name n border fill tick} {
    image create photo $name -width [expr {$n + [px 5]}] -height $n
    $name put $border -to 1 0 [expr {$n - 1}] $n
    $name put $border -to 0 1 $n [expr {$n - 1}]
    set b [expr {max(1, round($n / 14.0))}]
    $name put $fill -to [expr {$b + 1}] $b [expr {$n - $b - 1}] [expr {$n - $b}]
    $name put $fill -to $b [expr {$b + 1}] [expr {$n - $b}] [expr {$n - $b - 1}]
    if {$tick eq ""} return
    set t [expr {max(2, round($n / 7.0))}]
    set points [list 0.22 0.52 0.42 0.72 0.78 0.30]
    foreach {x0 y0 x1 y1} [list {*}[lrange $points 0 3] {*}[lrange $points 2 5]] {
        set steps [expr {4 * $n}]
        for {set i 0} {$i <= $steps} {incr i} {
            set x [expr {round(($x0 + ($x1 - $x0) * $i / $steps) * $n - $t / 2.0)}]
            set y [expr {round(($y0 + ($y1 - $y0) * $i / $steps) * $n - $t / 2.0)}]
            $name put $tick -to $x $y [expr {$x + $t}] [expr {$y + $t}]
        }
    }
}

proc tarvex::checkboxes {} {
    variable colors
    set n [px 14]
    checkbox tarvex::box_off $n $colors(darkborder) $colors(field) ""
    checkbox tarvex::box_on $n $colors(accent) $colors(accent) white
    checkbox tarvex::box_off_disabled $n $colors(dark) $colors(bg) ""
    checkbox tarvex::box_on_disabled $n $colors(dark) $colors(dark) white
    checkbox tarvex::box_off_pressed $n $colors(accent) $colors(pressed) ""
    ttk::style element create Tarvex.Checkbutton.indicator image [list tarvex::box_off \
        {disabled selected} tarvex::box_on_disabled disabled tarvex::box_off_disabled \
        selected tarvex::box_on pressed tarvex::box_off_pressed] -sticky w
    ttk::style layout TCheckbutton {
        Checkbutton.padding -sticky nswe -children {
            Tarvex.Checkbutton.indicator -side left -sticky {}
            Checkbutton.focus -side left -sticky w -children {
                Checkbutton.label -sticky nswe
            }
        }
    }
}

proc tarvex::section {path text} {
    global init
    ttk::frame $path -style Section.TFrame -padding [list [px 6] [px 2] [px 6] [px 4]]
    ttk::label $path.hdr -text $text -style Heading.TLabel
    pack $path.hdr -side top -anchor center
    pack $path -side top -fill x
    return $path
}

# The output area: read-only for the user, while the launcher appends
# through the widget's own command, ::tarvex::statustxt. Typing, pasting and
# cutting all reach the text through `insert` and `delete`, which the
# widget's public name ignores.
proc tarvex::readonly {w} {
    rename $w ::tarvex::statustxt
    proc ::$w {cmd args} {
        if {$cmd in {insert delete replace}} return
        tailcall ::tarvex::statustxt $cmd {*}$args
    }
}

# Return presses the button that has the keyboard focus, else GO.
proc tarvex::onreturn {w} {
    if {[winfo class $w] eq "TButton"} {
        $w invoke
    } else {
        .gobutton invoke
    }
}

# Folders dropped from a file manager onto the FROM, TO and log entries,
# where the drag and drop package is installed; without it the entries take
# typed text only. Some versions of the package hand a drop to the window's
# frame below the main window rather than to the entry under the pointer:
# both take drops, and the entry is found from where the pointer is. Only
# %X, %Y and %D are used: the package puts other fields of the drag source
# into the script within plain braces.
proc tarvex::setupdrops {} {
    global dirents
    if {[catch {package require tkdnd}]} return
    foreach w [list .ctrlfrm $dirents(FROM) $dirents(TO) $dirents(Logs)] {
        tkdnd::drop_target register $w DND_Files
        bind $w <<DropEnter>> {tarvex::dropover %X %Y}
        bind $w <<DropPosition>> {tarvex::dropover %X %Y}
        bind $w <<DropLeave>> {set tarvex::dropentry {}}
        bind $w <<Drop:DND_Files>> {tarvex::dropped %D}
    }
}

namespace eval tarvex {
    variable under {}      ;# the widget under a drag
    variable dropentry {}  ;# the entry that takes the drop, or none
}

proc tarvex::dropover {x y} {
    global dirents
    variable under [winfo containing $x $y]
    variable dropentry {}
    foreach key {FROM TO Logs} {
        if {$under eq $dirents($key) && ![$under instate disabled]} {
            set dropentry $under
            return copy
        }
    }
    return refuse_drop
}

proc tarvex::dropped {items} {
    variable dropentry
    if {$dropentry eq ""} { return refuse_drop }
    set w $dropentry
    set dropentry {}
    return [tarvex::ondrop $w $items]
}

# The run indicator beside GO: elapsed time and a moving bar while a child
# runs, the run's time once it has finished.
proc tarvex::runindicator {what {elapsed ""}} {
    set bar .gofrm.run.bar
    switch -- $what {
        start {
            grid .gofrm.run
            $bar configure -mode indeterminate
            $bar start 40
            .gofrm.run.time configure -text "Running: $elapsed"
        }
        tick {
            .gofrm.run.time configure -text "Running: $elapsed"
        }
        stop {
            $bar stop
            $bar configure -mode determinate -value 0
            .gofrm.run.time configure -text "Finished after $elapsed"
        }
    }
}

# The part of the screen a window can take: the screen less room for the
# window manager's title bar, panels and borders.
proc tarvex::usable {} {
    list [expr {[winfo screenwidth .] - [px 16]}] [expr {[winfo screenheight .] - [px 72]}]
}

# The most lines and characters of the text area's font that the screen can
# show: "maxLines maxChars".
proc tarvex::textlimits {} {
    set t .txtfrm.statustxt
    lassign [usable] w h
    set font [$t cget -font]
    set line [font metrics $font -linespace]
    set char [expr {max(1, [font measure $font 0])}]
    set frame [expr {2 * ([$t cget -padx] + 1) + [winfo reqwidth .txtfrm.scroll] + [px 8]}]
    list [expr {max(1, $h / $line)}] [expr {max(1, ($w - $frame) / $char)}]
}

# The window's smallest size keeps every control and GO whole, with a text
# area of a few lines; below its natural size only the text area shrinks.
# The window never starts larger than the screen.
proc tarvex::fitwindow {} {
    update idletasks
    set t .txtfrm.statustxt
    set line [font metrics [$t cget -font] -linespace]
    set lines [$t cget -height]
    set fewer [expr {$lines - min($lines, 3)}]
    set minw [expr {max([winfo reqwidth .ctrlfrm], [winfo reqwidth .gofrm])}]
    set minh [expr {[winfo reqheight .] - $fewer * $line}]
    lassign [usable] maxw maxh
    wm minsize . [expr {min($minw, $maxw)}] [expr {min($minh, $maxh)}]
    set w [winfo reqwidth .]
    set h [winfo reqheight .]
    if {$w > $maxw || $h > $maxh} {
        wm geometry . [expr {min($w, $maxw)}]x[expr {min($h, $maxh)}]
    }
    bind . <Configure> {tarvex::keepminsize %W %w %h}
}

# Window managers keep a window at its smallest size; without one, or
# against a client that resizes the window itself, the window takes that
# size again.
proc tarvex::keepminsize {w width height} {
    if {$w ne "."} return
    lassign [wm minsize .] minw minh
    if {$width >= $minw && $height >= $minh} return
    wm geometry . [expr {max($width, $minw)}]x[expr {max($height, $minh)}]
}

proc makewidgets {root} {
    global init dirents modevar cruftvar logvar cmpmsgsvar logpopupvar quietvar bkpvar
    global statustxt gobutton
    set top [expr {$root eq "." ? "" : $root}]

    # Shown once it has its size (the program deiconifies it).
    wm withdraw $root
    tarvex::setupscaling
    tarvex::setuptheme $init(hdrfont)
    set px tarvex::px

    wm title $root $init(title)
    wm protocol $root WM_DELETE_WINDOW tarvex::onquit

    set ctrlfrm [ttk::frame $top.ctrlfrm -padding [list [$px 4] [$px 4] [$px 4] 0]]

    # Main Folders: FROM and TO, each an entry and a Browse... button.
    set dirsfrm [tarvex::section $ctrlfrm.dirsfrm "Main Folders"]
    set rowsfrm [ttk::frame $dirsfrm.rowsfrm]
    set row 0
    foreach key {FROM TO} {
        set k [string tolower $key]
        # The underlined first letter: Alt with it opens this row's chooser.
        ttk::label $rowsfrm.lbl$k -text "$key folder:" -underline 0
        ttk::entry $rowsfrm.ent$k
        $rowsfrm.ent$k insert 0 "enter or browse..."
        ttk::button $rowsfrm.btn$k -text "Browse..." \
            -command [list tarvex::onbrowse $rowsfrm.ent$k $key]
        grid $rowsfrm.lbl$k -row $row -column 0 -sticky e -padx [list 0 [$px 4]] -pady [$px 2]
        grid $rowsfrm.ent$k -row $row -column 1 -sticky ew -pady [$px 2]
        grid $rowsfrm.btn$k -row $row -column 2 -padx [list [$px 4] 0] -pady [$px 2]
        set dirents($key) $rowsfrm.ent$k
        incr row
    }
    grid columnconfigure $rowsfrm 1 -weight 1
    pack $rowsfrm -side top -fill x

    # Run Mode: the two modes, Help in the top-right corner, skip cruft.
    set radiofrm [tarvex::section $ctrlfrm.radiofrm "Run Mode"]
    set modefrm [ttk::frame $radiofrm.modefrm]
    ttk::button $modefrm.help -text "Help" -style Help.TButton -command tarvex::onhelp
    pack $modefrm.help -side right -anchor ne
    set radios [ttk::frame $modefrm.radios]
    foreach {name text} [list report $init(reporttext) update $init(updatetext)] {
        ttk::radiobutton $radios.$name -text $text -variable modevar -value $text \
            -command tarvex::onmodetoggle
        pack $radios.$name -side top -anchor w
    }
    pack $radios -side left -anchor nw
    pack $modefrm -side top -fill x
    set modevar $init(reporttext)
    ttk::checkbutton $radiofrm.cruftbtn -variable cruftvar -text $init(crufttext)
    pack $radiofrm.cruftbtn -side top -anchor w
    set cruftvar 1

    # Messages: the log file and its folder, what the text area hides.
    set msgfrm [tarvex::section $ctrlfrm.msgfrm "Messages"]
    set logfrm [ttk::frame $msgfrm.logfrm]
    set logtext "Save tarvex messages to log file? "
    ttk::checkbutton $logfrm.logchk -text $logtext -variable logvar \
        -command tarvex::onlogtoggle -underline [string first "log" $logtext]
    pack $logfrm.logchk -side left
    set logdirfrm [ttk::frame $logfrm.logdirfrm]
    set logent [ttk::entry $logdirfrm.logent]
    $logent insert 0 $init(logdir)
    ttk::button $logdirfrm.logbtn -text "Browse..." -command [list tarvex::onbrowse $logent Logs]
    pack $logdirfrm.logbtn -side right -padx [list [$px 4] 0]
    pack $logent -side left -fill x -expand 1
    pack $logdirfrm -side left -fill x -expand 1
    pack $logfrm -side top -fill x -pady [list [$px 2] 0]
    set dirents(Logs) $logent
    set logvar 1
    ttk::checkbutton $msgfrm.cmpmsgsbtn -variable cmpmsgsvar \
        -text "Hide folder comparison messages in the GUI for speed?"
    pack $msgfrm.cmpmsgsbtn -side top -anchor w
    set cmpmsgsvar $init(hidecompare)
    set line3 [ttk::frame $msgfrm.line3]
    ttk::checkbutton $line3.quietbtn -variable quietvar \
        -text "Hide backup and normalization messages in GUI and log for brevity?"
    ttk::checkbutton $line3.logpopupbtn -variable logpopupvar -text "Show log-file popup after run?"
    pack $line3.quietbtn -side left
    pack $line3.logpopupbtn -side right -padx [list [$px 8] 0]
    pack $line3 -side top -fill x
    set quietvar 1
    set logpopupvar $init(logpopup)

    # Backups.
    set bkpfrm [tarvex::section $ctrlfrm.bkpfrm "Backups"]
    ttk::checkbutton $bkpfrm.bkpbtn -variable bkpvar -state disabled -command tarvex::onbkptoggle \
        -text "Backup TO items replaced or deleted, and note items added to TO?"
    pack $bkpfrm.bkpbtn -side top -anchor w
    set bkpvar 1

    # GO centred at the bottom, the run indicator to its right. The text
    # area takes every change of the window's size; GO and the control area
    # keep theirs, so they are packed first.
    set gofrm [ttk::frame $top.gofrm -padding [list [$px 4] [$px 6]]]
    set gobutton [ttk::button $top.gobutton -text "GO: run tarvex" -style Go.TButton \
        -command tarvex::ongobutton]
    set run [ttk::frame $gofrm.run]
    ttk::progressbar $run.bar -mode indeterminate -length [$px 110]
    ttk::label $run.time -text ""
    pack $run.bar -side left -padx [list [$px 12] [$px 6]]
    pack $run.time -side left
    grid columnconfigure $gofrm {0 2} -weight 1 -uniform side
    grid $gobutton -in $gofrm -row 0 -column 1
    grid $run -row 0 -column 2 -sticky w
    grid remove $run
    pack $ctrlfrm -side top -fill x
    pack $gofrm -side bottom -fill x

    set txtfrm [ttk::frame $top.txtfrm -style Area.TFrame -padding 1]
    set statustxt [text $txtfrm.statustxt -yscrollcommand [list $txtfrm.scroll set] \
        -wrap word -borderwidth 0 -highlightthickness 0 -padx [$px 4] -pady [$px 2] \
        -insertwidth 0 -undo 0]
    ttk::scrollbar $txtfrm.scroll -orient vertical -command [list $statustxt yview]
    pack $txtfrm.scroll -side right -fill y
    pack $statustxt -side left -fill both -expand 1
    pack $txtfrm -side top -fill both -expand 1 -padx [$px 4] -pady [list [$px 4] 0]
    tarvex::readonly $statustxt

    # Keys: Return for GO, Ctrl+Q for Quit (with its question), Alt with an
    # underlined letter for that row's Browse....
    bind $root <Return> {tarvex::onreturn %W}
    bind $root <KP_Enter> {tarvex::onreturn %W}
    bind $root <Control-q> tarvex::onquit
    bind $root <Control-Q> tarvex::onquit
    foreach {key button} [list f $rowsfrm.btnfrom t $rowsfrm.btnto l $logdirfrm.logbtn] {
        bind $root <Alt-$key> [list $button invoke]
        bind $root <Alt-[string toupper $key]> [list $button invoke]
    }
    tarvex::setupdrops
}
