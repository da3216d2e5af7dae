# Driver of bench/gui_lag.sh, run by wish on the benchmark's X server.
# argv: FROM TO LOGDIR [dialog]. Starts a report run in the launcher with
# comparison lines shown, then follows its log file: every line carries the
# time (in microseconds) at which the child printed it, and the launcher
# writes each batch of lines to the log right after showing it, so the time a
# line reaches the log minus its stamp is how far the window is behind the
# child. With "dialog", the quit question is open from 1 s to 3 s into the
# run.
lassign $argv from to logdir dialog
wm withdraw .
set app tarvex-gui
foreach {key value} [list FROM $from TO $to Logs $logdir] {
    send $app [list [send $app [list set dirents($key)]] delete 0 end]
    send $app [list [send $app [list set dirents($key)]] insert 0 $value]
}
send $app {set cmpmsgsvar 0}
send -async $app {after 0 {.gobutton invoke}}
# Answer the confirmation (pressed again if the first press came too early).
set box .__tk__messagebox
while {![catch {send $app [list winfo exists $box.ok]} r] && !$r} { after 5 }
while {[send $app [list winfo exists $box]]} {
    send -async $app [list after 0 [list $box.ok invoke]]
    after 50
}
while {[llength [glob -nocomplain -dir $logdir *.txt]] == 0} { after 2 }
set log [lindex [glob -dir $logdir *.txt] 0]
set f [open $log rb]
set pending ""
set lines 0
set maxlag 0
set sumlag 0
set last 0
set finished 0
set polls 0
set started [clock microseconds]
set asked 0
while {1} {
    set now [clock microseconds]
    # Split once per read: taking lines off the front one at a time would
    # copy the rest each time and leave the driver, not the window, behind.
    set parts [split $pending[read $f] "\n"]
    set pending [lindex $parts end]
    foreach line [lrange $parts 0 end-1] {
        if {[scan $line %lld stamp] == 1} {
            set lag [expr {$now - $stamp}]
            if {$lag > $maxlag} { set maxlag $lag }
            incr sumlag $lag
            incr lines
            set last $stamp
        }
    }
    if {$dialog eq "dialog"} {
        if {$asked == 0 && $now - $started > 1000000} {
            send -async $app {after 0 tarvex::onquit}
            set asked 1
        } elseif {$asked >= 1 && $now - $started > 3000000 && [incr asked] % 25 == 0} {
            # Pressed again until it takes, as a click too early is lost.
            if {[send $app [list expr \
                    "\[winfo exists $box\] && \[wm title $box\] eq {tarvex: Verify Exit}"]]} {
                send -async $app [list after 0 [list $box.cancel invoke]]
            }
        }
    }
    # Asked every 20 ms only: each question is work for the window too.
    if {[incr polls] % 10 == 0 && [send $app [list expr \
            "\[winfo exists $box\] && \[wm title $box\] eq {tarvex: Finished}"]]} {
        set finished [clock microseconds]
        break
    }
    after 2
}
puts [format "lines logged: %d" $lines]
puts [format "window behind the child: max %.3f s, mean %.4f s" \
    [expr {$maxlag / 1e6}] [expr {$sumlag / 1e6 / max($lines, 1)}]]
puts [format "Finished box after the last line: %.3f s" [expr {($finished - $last) / 1e6}]]
send -async $app [list after 0 [list $box.ok invoke]]
exit
