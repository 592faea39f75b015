% The built-in rules break ties at random; a fixed seed makes two runs comparable.
:- set_random(seed(7)).
