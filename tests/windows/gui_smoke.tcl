# The launcher's smoke test for Windows, run by Windows' own tclsh under Wine
# on a private display (scripts/windows/gui-test.sh). It starts
# tarvex-gui.exe with the test switch, which makes the launcher a DDE server
# named "tarvex-gui", and drives it through DDE: the window opens with the
# toolkit's libraries from beside the program, a report run of two small
# folders made here (through the Windows API) is started with GO, its lines
# arrive in the window, and its log holds what tarvex.exe prints when run
# directly, and the shell opened the log with this script as the viewer of
# text files, the log's path as one whole argument. Message boxes are
# answered by a stand-in that records them (a native Windows message box
# cannot be answered over DDE). The folders' names hold blanks, "&" and
# "%PATH%", which a command shell would split or expand.
#
# Usage: tclsh86.exe gui_smoke.tcl PROGRAM-FOLDER WORK-FOLDER
# Prints one line per check; exits 0 when every check held.
package require dde
package require registry

# As the viewer: notes the file it was asked to open in "opened" beside it.
if {[lindex $argv 0] eq "--opened"} {
    set path [lindex $argv 1]
    set f [open [file join [file dirname $path] opened] a]
    fconfigure $f -encoding utf-8
    puts $f $path
    close $f
    exit 0
}

lassign $argv bindir work
set failures 0

# Says whether check `what` held; `detail` only when it did not.
proc check {ok what {detail ""}} {
    global failures
    if {$ok} {
        puts "ok: $what"
    } else {
        puts "FAILED: $what$detail"
        incr failures
    }
}

# Runs `script` every tenth of a second until it gives true; the test ends
# when `seconds` pass first.
proc waitUntil {what seconds script} {
    set end [expr {[clock milliseconds] + $seconds * 1000}]
    while {[clock milliseconds] < $end} {
        if {![catch {uplevel 1 $script} held] && $held} {
            puts "ok: $what"
            return
        }
        after 100
    }
    puts "FAILED: $what (not within $seconds s)"
    exit 1
}

# Evaluates `script` in the launcher, at its global level.
proc gui {script} {
    return [dde eval tarvex-gui $script]
}

proc put {path text {mtime ""}} {
    set f [open $path wb]
    puts -nonewline $f [encoding convertto utf-8 $text]
    close $f
    if {$mtime ne ""} {file mtime $path $mtime}
}

proc slurp {path} {
    set f [open $path r]
    fconfigure $f -encoding utf-8
    set text [read $f]
    close $f
    return $text
}

# Output without what differs from run to run.
proc masked {text} {
    regsub -all {Phase runtime: \S+} $text {Phase runtime: T} text
    regsub -all {date\d{6}-time\d{6}} $text STAMP text
    return $text
}

# The two folders: one file the same, one new with a name beyond ASCII, one
# in a subfolder, one only in TO.
set from [file nativename [file join $work "FROM & co %PATH%"]]
set to [file nativename [file join $work TO]]
set logs [file nativename [file join $work "logs & 100%"]]
file mkdir [file join $from sub] $to $logs
put [file join $from same] s 1000000000
put [file join $to same] s 1000000000
put [file join $from "new caf\u00e9.txt"] n
put [file join $from sub deep] d
put [file join $to old] o

# This script is the viewer of text files (a fresh Wine prefix has none).
registry set {HKEY_CLASSES_ROOT\.txt} {} tarvexsmoketxt
registry set {HKEY_CLASSES_ROOT\tarvexsmoketxt\shell\open\command} {} \
    "\"[file nativename [info nameofexecutable]]\" \"[file nativename [info script]]\" --opened \"%1\""

set program [file join $bindir tarvex-gui.exe]
set env(TARVEX_GUI_TEST_SEND) 1
exec $program &
unset env(TARVEX_GUI_TEST_SEND)
waitUntil "the launcher answers over DDE" 90 {
    expr {[llength [dde services TclEval tarvex-gui]] > 0}
}
waitUntil "the window shows" 30 {gui {winfo ismapped .}}

# The toolkit's libraries are the ones beside the program, nowhere else.
set here [file dirname [file normalize $program]]
check [string equal -nocase [gui {file normalize [info library]}] \
           [file join $here lib tcl8.6]] "Tcl's library is lib\\tcl8.6 beside the program"
check [string equal -nocase [gui {file normalize $tk_library}] \
           [file join $here lib tk8.6]] "Tk's library is lib\\tk8.6 beside the program"

gui {
    set ::smokeBoxes {}
    proc ::tk_messageBox {args} {
        lappend ::smokeBoxes [dict get $args -title] [dict get $args -message]
        return ok
    }
}
foreach {key path} [list FROM $from TO $to Logs $logs] {
    gui [list apply {{key path} {
        global dirents
        $dirents($key) delete 0 end
        $dirents($key) insert 0 $path
    }} $key $path]
}
# A report run, compare messages shown, the log shown by the shell after it.
gui {
    .ctrlfrm.radiofrm.modefrm.radios.report invoke
    set logvar 1
    set cmpmsgsvar 0
    set logpopupvar 1
}
gui {.gobutton invoke}
waitUntil "the run finishes" 120 {
    expr {[lsearch -exact [gui {set ::smokeBoxes}] "tarvex: Finished"] >= 0}
}
set boxes [gui {set ::smokeBoxes}]
set confirm [lindex $boxes 1]
check [string equal [lindex $boxes 0] "tarvex: Confirm Run"] "GO asked to confirm first"
set finished [dict get $boxes "tarvex: Finished"]
check [string equal $finished \
           "The tarvex run has finished.\nSee its log file in the popup window."] \
    "the run ended well and the shell showed its log" ": $finished"

set shown [gui {.txtfrm.statustxt get 1.0 end-1c}]
check [expr {[string first "comparing \[$from\] \[$to\]\n" $shown] >= 0}] \
    "the window shows the comparing line"

set logged [glob -nocomplain -directory $logs tarvex-date*-time*.txt]
check [expr {[llength $logged] == 1}] "one log file: $logged"
if {[llength $logged] == 1} {
    set opened [file join $logs opened]
    waitUntil "the viewer is started" 30 {file exists $opened}
    set viewed [string trimright [slurp $opened] \n]
    check [string equal -nocase [file normalize $viewed] [file normalize [lindex $logged 0]]] \
        "the viewer got the log's path whole: $viewed"
}

# The same run started directly, with the words the confirmation named.
if {![regexp {About to run:\ntarvex ([^\n]*)\n} $confirm -> words]} {
    check 0 "the confirmation names the run's words: $confirm"
    set words {}
}
set env(TARVEX_OUTPUT_ENCODING) utf8
set env(TARVEX_UNBUFFERED) True
set pipe [open |[list [file join $bindir tarvex.exe] $from $to {*}$words 2>@1] r]
fconfigure $pipe -encoding utf-8
set direct [read $pipe]
catch {close $pipe}
if {[llength $logged] == 1} {
    set log [slurp [lindex $logged 0]]
    check [string equal [masked $log] [masked $direct]] \
        "the log holds what the direct run printed" "\n--- log:\n$log\n--- direct:\n$direct"
}
check [string equal [masked $shown] [masked $direct]] \
    "the window shows what the direct run printed" "\n--- window:\n$shown\n--- direct:\n$direct"


catch {dde execute -async TclEval tarvex-gui {after 0 exit}}
puts [expr {$failures ? "$failures checks failed" : "every check held"}]
exit [expr {$failures > 0}]
