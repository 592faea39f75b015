% The camera rules: clauses of the extension points add_camera_rule/4 (summed)
% and mult_camera_rule/4 (multiplied).

:- module(montavo_camera_rules,
	[ 
	]).
:- use_module(montavo_base).

% ---------------------------------------------------------------------------
% Additive camera rules
% ---------------------------------------------------------------------------

user:add_camera_rule(c_anti_swap, T, C, 1) :-
	rule_configuration(c_anti_swap, MinDuration),
	last_output_optimized(T, C, D),
	D < MinDuration.
user:add_camera_rule(c_const, _, C, V) :-
	rule_configuration_dynamic(c_const, C, V).
user:add_camera_rule(c_const_model, _, C, V) :-
	model_state(State),
	rule_configuration(c_const_model, C, V, State).
user:add_camera_rule(c_initial_random_camera, _, C, 1) :-
	rule_configuration(c_initial_random_camera),
	C >= 0,
	no_output_yet.
user:add_camera_rule(c_random_camera, _, C, 1) :-
	rule_configuration(c_random_camera),
	C >= 0.
user:add_camera_rule(c_person_activity, T, C, V) :-
	rule_configuration(c_person_activity),
	person_activity_value(T, C, V).
user:add_camera_rule(c_intro_physical, T, C, V) :-
	rule_configuration(c_intro_physical),
	model_state(intro),
	C >= 0,
	\+ shown_before(T, C),
	( add_camera_rule(c_person_activity, T, C, Q) -> true ; Q = 0 ),
	V is 2 * (1 - Q).
user:add_camera_rule(c_summarization1, T, C, V) :-
	summarization_threshold(c_summarization1, Threshold),
	is_empty_camera(C),
	average_activity(T, A),
	V is (1 - A) * Threshold.
user:add_camera_rule(c_summarization2, T, C, 1) :-
	summarization_threshold(c_summarization2, Threshold),
	is_empty_camera(C),
	average_activity(T, A),
	A < Threshold.
user:add_camera_rule(c_summarization3, T, C, V) :-
	summarization_threshold(c_summarization3, Threshold),
	is_empty_camera(C),
	average_activity(T, A),
	step(S),
	Tp is T - S,
	average_activity(Tp, Ap),
	V is (1 - abs(A - Ap)) * Threshold.
user:add_camera_rule(c_summarization4, T, C, 100) :-
	rule_configuration(c_summarization4),
	is_empty_camera(C),
	findall(A, person_activity(T, _, A), As),
	sum_list(As, Sum),
	Sum =:= 0.
user:add_camera_rule(c_past_slide_exp, T, C, V) :-
	rule_configuration(c_past_slide_exp, E),
	is_silverscreen_virtual_camera_id(C),
	camera(C, _, _, _, _, Parent, _),
	findall(G, ( slide(G, Parent), G > T - E, G =< T ), Gs),
	Gs \== [],
	max_list(Gs, G0),
	camera_exp_base(K),
	V is 1 - exp(-K * (E - (T - G0)) / E).
user:add_camera_rule(c_future_slide_exp, T, C, V) :-
	rule_configuration(c_future_slide_exp, E),
	is_silverscreen_virtual_camera_id(C),
	camera(C, _, _, _, _, Parent, _),
	findall(G, ( slide(G, Parent), G > T, G =< T + E ), Gs),
	Gs \== [],
	min_list(Gs, G0),
	camera_exp_base(K),
	V is 1 - exp(-K * (E - (G0 - T)) / E).
% Sum over the persons of activity x visibility, divided by the person count;
% answers when some person has activity 0 or is visible in the camera.
person_activity_value(T, C, V) :-
	C >= 0,
	person_count(N),
	N > 0,
	findall(A-Vis, ( person_activity(T, P, A), ( person_visible(T, P, C, Vis) -> true ; Vis = none ) ), L),
	\+ \+ ( member(A1-Vis1, L), ( A1 =:= 0 ; Vis1 \== none ) ),
	findall(X, ( member(A2-Vis2, L), Vis2 \== none, A2 > 0, X is A2 * Vis2 ), Xs),
	sum_list(Xs, Sum),
	V is Sum / N.
% No voice that counts (one not yet known to be short, see s_min_utterance) is
% heard at T nor in the steps known after it, and the last voice stopped at Since.
silent_since(T, Since) :-
	known_until(T, Now),
	\+ ( person(P), member(At, [T, Now]), is_speaking(At, P, D), B is At - D,
		\+ short_utterance(T, P, B) ),
	findall(S, ( stop_speaking(S, _), S =< T ), Stops),
	max_list(Stops, Since).
% The physical cameras in which the speaker of T is seen largest, found once
% while the cameras of a step are scored.
speaker_tightest_cameras(T, Cameras) :-
	scoring_step(T),
	!,
	( speaker_tightest_cache(T, Cameras0) -> true
	; ( speaker_tightest_now(T, Cameras1) -> Cameras0 = Cameras1 ; Cameras0 = [] ),
		assertz(speaker_tightest_cache(T, Cameras0)) ),
	Cameras = Cameras0.
speaker_tightest_cameras(T, Cameras) :-
	( speaker_tightest_now(T, Cameras0) -> Cameras = Cameras0 ; Cameras = [] ).
speaker_tightest_now(T, Cameras) :-
	findall(A-P, person_activity(T, P, A), Activities),
	max_member(A0-P0, Activities),
	A0 >= 0.5,
	rule_configuration(s_person_visible_window, WPast, WFuture),
	findall(Size-C,
		( is_physical_camera(C),
		person_visible_in_windows(T, P0, C, WPast, WFuture, _),
		head_size_mean(T, P0, C, WPast, WFuture, Size) ),
		Sizes),
	max_member(Largest-_, Sizes),
	findall(C, ( member(S-C, Sizes), S >= 0.85 * Largest ), Cameras).
summarization_threshold(Key, Threshold) :-
	rule_configuration(Key, Configured),
	( temp_configuration(Key, Temp) -> Threshold = Temp ; Threshold = Configured ).

% ---------------------------------------------------------------------------
% Multiplicative camera rules
% ---------------------------------------------------------------------------

user:mult_camera_rule(c_anti_quick, T, C, V) :-
	rule_configuration(c_anti_quick, Min, Max),
	last_output_optimized(T, Current, D),
	C \== Current,
	( D < Min -> V = 0
	; camera_exp_base(K),
		X is 1 - exp(-K * (D - Min) / (Max - Min)),
		ease(X, V) ).
% With c_keep_current(Factor) the camera shown keeps a lead: another takes over
% only when it scores Factor times better, so near ties do not swap back and forth.
user:mult_camera_rule(c_keep_current, T, C, F) :-
	rule_configuration(c_keep_current, F),
	last_output_optimized(T, C, _).
% With c_hold_in_silence(Hold), in real-time mode, no cut comes in the first Hold
% after the last voice stopped while nobody speaks: who speaks next is not known
% yet, and the shot of the one who spoke last is the best guess until a voice
% comes.  (Without it everybody is as interesting as everybody else in the gap
% between two turns, and the widest shot wins it.)
user:mult_camera_rule(c_hold_in_silence, T, C, 0) :-
	rule_configuration(c_hold_in_silence, Hold),
	test_mode([realtime]),
	last_output_optimized(T, Current, _),
	C \== Current,
	silent_since(T, Since),
	T - Since < Hold.
% With c_speaker_tightest(Factor) the camera in which the speaker (the most active
% person, when his activity is at least a half) is largest, or nearly (85 %), and
% its cut-outs score Factor times more, so that a wide shot that shows him small
% does not keep him from his own shot on the lead of the camera shown.
user:mult_camera_rule(c_speaker_tightest, T, C, F) :-
	rule_configuration(c_speaker_tightest, F),
	C >= 0,
	speaker_tightest_cameras(T, Cameras),
	camera_parent_or_self(C, Parent),
	memberchk(Parent, Cameras).
user:mult_camera_rule(c_anti_lazy, T, C, V) :-
	anti_lazy_value(T, C, V).
user:mult_camera_rule(c_virtual_parent_anti_lazy, T, C, V) :-
	rule_configuration(c_virtual_parent_anti_lazy),
	last_output_optimized(T, Current, _),
	parent_camera(Current, C),
	anti_lazy_value(T, Current, V).
user:mult_camera_rule(c_virtual_supress_first, _, C, 0) :-
	rule_configuration(c_virtual_supress_first),
	parent_camera(C, _),
	no_output_yet.
user:mult_camera_rule(c_virtual_supress_same_parent, T, C, 0) :-
	rule_configuration(c_virtual_supress_same_parent),
	parent_camera(C, P),
	last_output_optimized(T, Current, _),
	C \== Current,
	parent_camera(Current, P).
user:mult_camera_rule(c_virtual_supress_other_parent, T, C, 0) :-
	rule_configuration(c_virtual_supress_other_parent),
	parent_camera(C, P),
	last_output_optimized(T, Current, _),
	Current \== P,
	Current \== C,
	\+ camera_before_current(T, C).
user:mult_camera_rule(c_virtual_supress_parent, _, C, 0) :-
	rule_configuration(c_virtual_supress_parent, Parent),
	is_virtual_camera(C, Parent).
user:mult_camera_rule(c_intro_virtual_supress, _, C, 0) :-
	rule_configuration(c_intro_virtual_supress),
	model_state(intro),
	parent_camera(C, _).
user:mult_camera_rule(c_finish_virtual_supress, _, C, 0) :-
	rule_configuration(c_finish_virtual_supress),
	model_state(finish),
	parent_camera(C, _).
user:mult_camera_rule(c_intro_physical, T, C, 0) :-
	rule_configuration(c_intro_physical),
	model_state(intro),
	C >= 0,
	shown_before(T, C).
user:mult_camera_rule(c_summarization_supress, _, C, 0) :-
	rule_configuration(c_summarization_supress),
	is_empty_camera(C),
	no_output_yet.
anti_lazy_value(T, C, V) :-
	rule_configuration(c_anti_lazy, Min, Max),
	last_output_optimized(T, C0, D),
	C0 == C,
	( D < Min -> V = 1
	; camera_exp_base(K),
		X is exp(-K * (D - Min) / (Max - Min)),
		ease(X, V0),
		V is max(V0, 0.00001) ).
