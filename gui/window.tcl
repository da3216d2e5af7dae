# The widgets of the tarvex-gui window. Compiled into the program; the
# program sets the array `init` (title, fonts, texts, initial values) and
# provides the commands tarvex::* that hold every rule.

proc heading {frm text} {
    global init
    label $frm.hdr -text $text -font $init(hdrfont)
    pack $frm.hdr -side top -anchor center
}

proc section {path text} {
    frame $path -relief groove -borderwidth 3
    heading $path $text
    pack $path -side top -fill x
    return $path
}

proc makewidgets {root} {
    global init dirents modevar cruftvar logvar cmpmsgsvar logpopupvar quietvar bkpvar
    global statustxt gobutton
    set top [expr {$root eq "." ? "" : $root}]

    wm title $root $init(title)
    wm protocol $root WM_DELETE_WINDOW tarvex::onquit

    set ctrlfrm [frame $top.ctrlfrm]

    # Main Folders: FROM and TO, each an entry and a Browse... button.
    set dirsfrm [section $ctrlfrm.dirsfrm "Main Folders"]
    set rowsfrm [frame $dirsfrm.rowsfrm]
    set row 0
    foreach key {FROM TO} {
        set k [string tolower $key]
        label $rowsfrm.lbl$k -text "$key folder:"
        entry $rowsfrm.ent$k
        $rowsfrm.ent$k insert 0 "enter or browse..."
        button $rowsfrm.btn$k -text "Browse..." \
            -command [list tarvex::onbrowse $rowsfrm.ent$k $key]
        grid $rowsfrm.lbl$k -row $row -column 0 -sticky e
        grid $rowsfrm.ent$k -row $row -column 1 -sticky ew
        grid $rowsfrm.btn$k -row $row -column 2
        set dirents($key) $rowsfrm.ent$k
        incr row
    }
    grid columnconfigure $rowsfrm 1 -weight 1
    pack $rowsfrm -side top -fill x

    # Run Mode: the two modes, Help in the top-right corner, skip cruft.
    set radiofrm [section $ctrlfrm.radiofrm "Run Mode"]
    set modefrm [frame $radiofrm.modefrm]
    button $modefrm.help -text "Help" -relief flat -background white -command tarvex::onhelp
    pack $modefrm.help -side right -anchor ne
    set radios [frame $modefrm.radios]
    foreach {name text} [list report $init(reporttext) update $init(updatetext)] {
        radiobutton $radios.$name -text $text -variable modevar -value $text \
            -command tarvex::onmodetoggle
        pack $radios.$name -side top -anchor w
    }
    pack $radios -side left -anchor nw
    pack $modefrm -side top -fill x
    set modevar $init(reporttext)
    checkbutton $radiofrm.cruftbtn -variable cruftvar -text $init(crufttext)
    pack $radiofrm.cruftbtn -side top -anchor w
    set cruftvar 1

    # Messages: the log file and its folder, what the text area hides.
    set msgfrm [section $ctrlfrm.msgfrm "Messages"]
    set logfrm [frame $msgfrm.logfrm]
    checkbutton $logfrm.logchk -text "Save tarvex messages to log file? " -variable logvar \
        -command tarvex::onlogtoggle
    pack $logfrm.logchk -side left
    set logdirfrm [frame $logfrm.logdirfrm]
    set logent [entry $logdirfrm.logent]
    $logent insert 0 $init(logdir)
    button $logdirfrm.logbtn -text "Browse..." -command [list tarvex::onbrowse $logent Logs]
    pack $logdirfrm.logbtn -side right
    pack $logent -side left -fill x -expand 1
    pack $logdirfrm -side left -fill x -expand 1
    pack $logfrm -side top -fill x
    set dirents(Logs) $logent
    set logvar 1
    checkbutton $msgfrm.cmpmsgsbtn -variable cmpmsgsvar \
        -text "Hide folder comparison messages in the GUI for speed?"
    pack $msgfrm.cmpmsgsbtn -side top -anchor w
    set cmpmsgsvar $init(hidecompare)
    set line3 [frame $msgfrm.line3]
    checkbutton $line3.quietbtn -variable quietvar \
        -text "Hide backup and normalization messages in GUI and log for brevity?"
    checkbutton $line3.logpopupbtn -variable logpopupvar -text "Show log-file popup after run?"
    pack $line3.quietbtn -side left
    pack $line3.logpopupbtn -side right
    pack $line3 -side top -fill x
    set quietvar 1
    set logpopupvar $init(logpopup)

    # Backups.
    set bkpfrm [section $ctrlfrm.bkpfrm "Backups"]
    checkbutton $bkpfrm.bkpbtn -variable bkpvar -state disabled -command tarvex::onbkptoggle \
        -text "Backup TO items replaced or deleted, and note items added to TO?"
    pack $bkpfrm.bkpbtn -side top -anchor w
    set bkpvar 1

    # The text area takes every change of the window's size; GO and the
    # control area keep theirs, so they are packed first.
    set gobutton [button $top.gobutton -text "GO: run tarvex" -font $init(hdrfont) \
        -command tarvex::ongobutton]
    pack $ctrlfrm -side top -fill x
    pack $gobutton -side bottom -anchor center
    set txtfrm [frame $top.txtfrm]
    set statustxt [text $txtfrm.statustxt -yscrollcommand [list $txtfrm.scroll set]]
    scrollbar $txtfrm.scroll -orient vertical -command [list $statustxt yview]
    pack $txtfrm.scroll -side right -fill y
    pack $statustxt -side left -fill both -expand 1
    pack $txtfrm -side top -fill both -expand 1
}
