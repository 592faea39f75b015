% Two cameras weighed by c_const: each step shows the camera of the highest weight, the
% user's override before the configured one, and names that weight.
:- dynamic camera/3, begin/1, end/1, step/1.
:- dynamic rule_configuration_user/3.

init.
init_main.
setup_events([]).
import_step.
real_time_generate(_).

camera(1).
camera(2).
rule_configuration(c_const, 1, 0.25).
rule_configuration(c_const, 2, 0.5).

weight(C, W) :- rule_configuration_user(c_const, C, W), !.
weight(C, W) :- rule_configuration(c_const, C, W).

best(C, W) :-
    findall(W0-C0, (camera(C0), weight(C0, W0)), Pairs),
    max_member(W-C, Pairs).

main_step(_, [('Camera', C), ('Weight', W)]) :- best(C, W).
realtime_step(T, L) :- main_step(T, L).
