# A child that prints LINES lines (100,000 unless given) of about 80
# characters in SECONDS seconds (3.5 unless given), evenly, each flushed the
# moment it is printed and stamped with that time in microseconds.
lassign $argv lines seconds
if {$lines eq ""} { set lines 100000 }
if {$seconds eq ""} { set seconds 3.5 }
fconfigure stdout -translation binary -buffering line
set start [clock microseconds]
set pad [string repeat "x" 40]
for {set i 1} {$i <= $lines} {incr i} {
    if {$i % 500 == 0} {
        # Ahead of the pace: wait for it.
        set due [expr {$start + round($seconds * 1e6 * $i / $lines)}]
        set ahead [expr {($due - [clock microseconds]) / 1000}]
        if {$ahead > 0} { after $ahead }
    }
    puts "[clock microseconds] line $i of a fast child $pad"
}
