# Driver of bench/gui_lag.sh, run by wish on the benchmark's X server.
# argv: FROM TO LOGDIR. Starts a report run in the launcher with comparison
# lines shown, then follows its log file: every line carries the time (in
# microseconds) at which the child printed it, and the launcher writes a line
# to the log right after showing it, so the time a line reaches the log minus
# its stamp is how far the window is behind the child.
lassign $argv from to logdir
wm withdraw .
set app tarvex-gui
foreach {key value} [list FROM $from TO $to Logs $logdir] {
    send $app [list [send $app [list set dirents($key)]] delete 0 end]
    send $app [list [send $app [list set dirents($key)]] insert 0 $value]
}
send $app {set cmpmsgsvar 0}
send -async $app {after 0 {.gobutton invoke}}
# Answer the confirmation (pressed again if the first press came too early).
while {![catch {send $app {winfo exists .__tk__messagebox.ok}} r] && !$r} { after 5 }
while {[send $app {winfo exists .__tk__messagebox}]} {
    send -async $app {after 0 {.__tk__messagebox.ok invoke}}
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
while {1} {
    set now [clock microseconds]
    append pending [read $f]
    while {[set nl [string first "\n" $pending]] >= 0} {
        set line [string range $pending 0 [expr {$nl - 1}]]
        set pending [string range $pending [expr {$nl + 1}] end]
        if {[scan $line %lld stamp] == 1} {
            set lag [expr {$now - $stamp}]
            if {$lag > $maxlag} { set maxlag $lag }
            incr sumlag $lag
            incr lines
            set last $stamp
        }
    }
    # Asked every 20 ms only: each question is work for the window too.
    if {[incr polls] % 10 == 0 && [send $app {winfo exists .__tk__messagebox}]} {
        set finished [clock microseconds]
        break
    }
    after 2
}
puts [format "lines shown: %d" $lines]
puts [format "window behind the child: max %.3f s, mean %.4f s" \
    [expr {$maxlag / 1e6}] [expr {$sumlag / 1e6 / max($lines, 1)}]]
puts [format "Finished box after the last line: %.3f s" [expr {($finished - $last) / 1e6}]]
send -async $app {after 0 {.__tk__messagebox.ok invoke}}
exit
