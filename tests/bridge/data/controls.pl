% Cameras and persons with slider defaults; camera 2 has none, camera 3 a value that is
% not a number.
:- dynamic camera/1, rule_configuration_user/3.
camera(1).
camera(2).
camera(3).
camera(1).
person(a).
person('O''Brien').
rule_configuration(c_const, 1, 0.5).
rule_configuration(c_const, 3, high).
rule_configuration(p_const, a, 2).
rule_configuration(s_person_mult, 'O''Brien', 0.25).

% Every override as its key and "Name Value" written with quotes where needed.
overrides(L) :-
    findall((K, D), (rule_configuration_user(K, N, V), format(atom(D), '~q ~q', [N, V])), L).
