#!/usr/bin/perl
# Asks the top-level windows named ARGV[0] on $DISPLAY to close as their title bar's close button
# does through a window manager: the WM_DELETE_WINDOW message. Exits 1 when no window has the name.
use strict;
use warnings;
use X11::Protocol;

my $name = shift // die "usage: close-window.pl WINDOW_NAME\n";
my $x = X11::Protocol->new();
my $protocols = $x->atom('WM_PROTOCOLS');
my $delete = $x->atom('WM_DELETE_WINDOW');
my (undef, undef, @windows) = $x->QueryTree($x->root);
my $asked = 0;
for my $window (@windows) {
  my ($title) = $x->GetProperty($window, $x->atom('WM_NAME'), 'AnyPropertyType', 0, 256, 0);
  next unless defined $title && $title eq $name;
  my $event = $x->pack_event(
    name => 'ClientMessage', window => $window, type => $protocols, format => 32,
    data => pack('LLLLL', $delete, 0, 0, 0, 0));
  $x->SendEvent($window, 0, 0, $event);
  $asked++;
}
# A round trip, so that the messages have left before the connection goes.
$x->GetInputFocus();
exit($asked ? 0 : 1);
