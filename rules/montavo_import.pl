% Import of the host's event facts into the rule base's own facts, heads made
% from teacher facts, the views of heads and hands and their movement.

:- module(montavo_import,
	[ event_goal/4,
	  import/0,
	  import_step/0,
	  clear_event_facts/0,
	  custom_init/0,
	  generate_doz_heads/1,
	  head/6,
	  head/5,
	  head/3,
	  hand/6,
	  hand/4,
	  generate_all_head_move/2,
	  generate_all_hand_move/2,
	  generate_all_move/3,
	  init_head/0,
	  init_hand/0,
	  move_fact/6,
	  init_moves_known/0
	]).
:- use_module(montavo_base).

% ---------------------------------------------------------------------------
% Import of the event facts
% ---------------------------------------------------------------------------

% The event kinds in the order of import.
user:import_kind(prezentation_exchange).
user:import_kind(head).
user:import_kind(hand).
user:import_kind(silverscreen).
user:import_kind(prezentation_board).
user:import_kind(teacher).
user:import_kind(start_speaking).
user:import_kind(stop_speaking).
user:import_kind(sit).
user:import_kind(off_camera).
user:import_kind(take_notes).
user:import_kind(stand_whiteboard).
user:import_kind(stand_screen).
user:import_kind(other).
user:import_kind(move).
movement_kind(sit).
movement_kind(off_camera).
movement_kind(take_notes).
movement_kind(stand_whiteboard).
movement_kind(stand_screen).
movement_kind(other).
movement_kind(move).

%!	event_goal(?Kind, ?Time, ?Parameters, -Goal)
%
%	The host's fact event_Kind(Time, Parameters) of an event kind.

event_goal(Kind, Time, Parameters, Goal) :-
	atom_concat(event_, Kind, Name),
	Goal =.. [Name, Time, Parameters].
get_parameter(Parameters, Name, Value) :-
	memberchk((Name, Value0), Parameters),
	Value = Value0.
person_translate(From, To) :-
	fixed_person_translate(From, To0),
	!,
	To = To0.
person_translate(Person, Person).

%!	import
%
%	Empties the imported facts and imports the host's boxes and event facts.

import :-
	forall(member(Name/Arity, [head/10, hand/10, start_speaking/2, stop_speaking/2,
			movement/3, silverscreen/10, teacher/8, slide/2]),
		( functor(Head, Name, Arity),
		retractall(Head) )),
	progress(importing, ( import_host_boxes, import_step )).
% The host may keep the heads and hands of a recording (one for every person,
% camera and frame) in a table of its own instead of handing them over as event
% facts: host_boxes(Kinds) lists the kinds it keeps, and host_box(Kind, T, Camera,
% Object, CX, CY, X0, Y0, X1, Y1, Person) gives them in the order of their events,
% each with the values its fact would carry.  Their heads and hands are then a rule
% over the table; in plain Prolog there is none, and the facts are imported.
import_host_boxes :-
	( current_predicate(user:host_boxes/1) -> host_boxes(Kinds) ; Kinds = [] ),
	forall(member(Kind, Kinds), import_host_box_kind(Kind)).
import_host_box_kind(Kind) :-
	Box = host_box(Kind, T, Camera, Object, CX, CY, X0, Y0, X1, Y1, Person0),
	Head =.. [Kind, T, Camera, Object, CX, CY, X0, Y0, X1, Y1, Person],
	( fixed_person_translate(_, _) ->
		assertz((Head :- Box, person_translate(Person0, Person)))
	; Person0 = Person,
		assertz((Head :- Box)) ),
	( Kind == head ->
		forall(head(_, C, _, _, _, _, _, _, _, P),
			( head_pair(C, P) -> true ; assertz(head_pair(C, P)) ))
	; true ).

%!	import_step
%
%	An event that lacks a parameter is skipped; the others are still imported (and,
%	in real-time mode, every event fact is cleared, so none is imported twice).

import_step :-
	forall(import_kind(Kind),
		( event_goal(Kind, _, _, Goal),
		functor(Goal, Name, 2),
		dynamic(user:Name/2) )),
	forall(import_kind(Kind),
		forall(( event_goal(Kind, Time, Parameters, Goal2), call(user:Goal2) ),
			( import_event(Kind, Time, Parameters) -> true ; true ))),
	( test_mode([realtime]) -> clear_event_facts ; true ).

%!	clear_event_facts
%
%	Retracts every event fact of the host (real-time mode, after each import).

clear_event_facts :-
	forall(import_kind(Kind),
		( event_goal(Kind, _, _, Goal),
		functor(Goal, Name, 2),
		dynamic(user:Name/2),
		retractall(user:Goal) )).
user:import_event(prezentation_exchange, T, L) :-
	get_parameter(L, camera, Camera),
	assertz(slide(T, Camera)).
% Heads, hands and teachers are kept at the first step of the recording at or
% after their time (the newest of a step when there are more), so that samples of
% cameras whose frames do not fall on the steps (30 frames a second) are found
% there, and a step holds only what was seen by its time.
user:import_event(head, T, L) :-
	import_box(L, Camera, Object, CX, CY, X0, Y0, X1, Y1, Person),
	event_frame(T, F),
	retractall(head(F, Camera, Object, _, _, _, _, _, _, Person)),
	assertz(head(F, Camera, Object, CX, CY, X0, Y0, X1, Y1, Person)),
	( head_pair(Camera, Person) -> true ; assertz(head_pair(Camera, Person)) ),
	note_person(Person).
user:import_event(hand, T, L) :-
	import_box(L, Camera, Object, CX, CY, X0, Y0, X1, Y1, Person),
	event_frame(T, F),
	retractall(hand(F, Camera, Object, _, _, _, _, _, _, Person)),
	assertz(hand(F, Camera, Object, CX, CY, X0, Y0, X1, Y1, Person)),
	note_person(Person).
user:import_event(silverscreen, T, L) :-
	import_corners(L, Camera, X1, Y1, X2, Y2, X3, Y3, X4, Y4),
	assertz(silverscreen(T, Camera, X1, Y1, X2, Y2, X3, Y3, X4, Y4)).
user:import_event(prezentation_board, T, L) :-
	import_corners(L, Camera, X1, Y1, X2, Y2, X3, Y3, X4, Y4),
	assertz(silverscreen(T, Camera, X1, Y1, X2, Y2, X3, Y3, X4, Y4)).
user:import_event(teacher, T, L) :-
	get_parameter(L, camera, Camera),
	get_parameter(L, object, Object),
	get_parameter(L, centerx, CX),
	get_parameter(L, centery, CY),
	get_parameter(L, divergencex, DX),
	get_parameter(L, divergencey, DY),
	get_parameter(L, size, Size),
	event_frame(T, F),
	retractall(teacher(F, Camera, Object, _, _, _, _, _)),
	assertz(teacher(F, Camera, Object, CX, CY, DX, DY, Size)).
user:import_event(start_speaking, T, L) :-
	get_parameter(L, person, P0),
	person_translate(P0, P),
	assertz(start_speaking(T, P)),
	note_person(P).
user:import_event(stop_speaking, T, L) :-
	get_parameter(L, person, P0),
	person_translate(P0, P),
	assertz(stop_speaking(T, P)),
	note_person(P).
user:import_event(Kind, T, L) :-
	movement_kind(Kind),
	get_parameter(L, individual, P0),
	person_translate(P0, P),
	assertz(movement(T, P, Kind)).
import_box(L, Camera, Object, CX, CY, X0, Y0, X1, Y1, Person) :-
	get_parameter(L, camera, Camera),
	get_parameter(L, object, Object),
	get_parameter(L, centerx, CX),
	get_parameter(L, centery, CY),
	get_parameter(L, minx, X0),
	get_parameter(L, miny, Y0),
	get_parameter(L, maxx, X1),
	get_parameter(L, maxy, Y1),
	get_parameter(L, person, P0),
	person_translate(P0, Person).
import_corners(L, Camera, X1, Y1, X2, Y2, X3, Y3, X4, Y4) :-
	get_parameter(L, camera, Camera),
	get_parameter(L, x1, X1),
	get_parameter(L, y1, Y1),
	get_parameter(L, x2, X2),
	get_parameter(L, y2, Y2),
	get_parameter(L, x3, X3),
	get_parameter(L, y3, Y3),
	get_parameter(L, x4, X4),
	get_parameter(L, y4, Y4).
% In real-time mode the persons are not collected at init, so they are learnt as
% their events arrive.
note_person(Person) :-
	( test_mode([realtime]), \+ person(Person) ->
		assertz(person(Person)),
		update_person_count
	; true ).

% ---------------------------------------------------------------------------
% Heads made from teacher facts
% ---------------------------------------------------------------------------

%!	custom_init
%
%	Teacher facts replace the imported heads; without teacher facts the imported
%	heads stay.

custom_init :-
	( teacher(_, _, _, _, _, _, _, _) ->
		retractall(head(_, _, _, _, _, _, _, _, _, _)),
		retractall(person(_)),
		retractall(tmp_last_time(_)),
		forall(step_time(T), generate_doz_heads(T))
	; true ).

%!	generate_doz_heads(+T)
%
%	The heads made from the teacher facts of the step of T (real-time mode).

generate_doz_heads(T) :-
	forall(( teacher(T, Camera, Object, CX, CY, _, _, Size), Size >= 1500 ),
		( assertz(head(T, Camera, Object, CX, CY, CX, CY, CX, CY, a)),
		( person(a) -> true ; assertz(person(a)), update_person_count ) )),
	step(S),
	Tp is T - S,
	forall(( head(Tp, Camera2, Object2, X, Y, X, Y, X, Y, Person),
			\+ head(T, Camera2, Object2, _, _, _, _, _, _, Person) ),
		assertz(head(T, Camera2, Object2, X, Y, X, Y, X, Y, Person))).

% ---------------------------------------------------------------------------
% Views of heads and hands
% ---------------------------------------------------------------------------

%!	head(?T, ?Camera, ?Object, ?Person, ?CX, ?CY)
%
%	A head's centre.

head(T, Camera, Object, Person, CX, CY) :-
	head(T, Camera, Object, CX, CY, _, _, _, _, Person).

%!	head(?T, ?Camera, ?Person, ?CX, ?CY)
%
%	A head's centre, any object.

head(T, Camera, Person, CX, CY) :-
	head(T, Camera, _, CX, CY, _, _, _, _, Person).

%!	head(?T, ?Camera, ?Person)
%
%	A head of Person seen by Camera at step T.

head(T, Camera, Person) :-
	head(T, Camera, _, _, _, _, _, _, _, Person).

%!	hand(?T, ?Camera, ?Object, ?Person, ?CX, ?CY)
%
%	A hand's centre.

hand(T, Camera, Object, Person, CX, CY) :-
	hand(T, Camera, Object, CX, CY, _, _, _, _, Person).

%!	hand(?T, ?Camera, ?Object, ?Person)
%
%	A hand of Person seen by Camera at step T.

hand(T, Camera, Object, Person) :-
	hand(T, Camera, Object, _, _, _, _, _, _, Person).

% ---------------------------------------------------------------------------
% Movement of heads and hands
% ---------------------------------------------------------------------------

%!	generate_all_head_move(+T, +S)
%
%	The head movements of the step T (step length S).

generate_all_head_move(T, S) :-
	generate_all_move(head, T, S).

%!	generate_all_hand_move(+T, +S)
%
%	The hand movements of the step T (step length S).

generate_all_hand_move(T, S) :-
	generate_all_move(hand, T, S).

%!	generate_all_move(+Kind, +T, +S)
%
%	The movements of heads or hands (Kind) of the step T.

generate_all_move(Kind, T, S) :-
	Tp is T - S,
	findall(Camera-Person, box_centre(Kind, T, Camera, _, Person, _, _), Pairs0),
	sort(Pairs0, Pairs),
	forall(member(Camera-Person, Pairs),
		( findall(D,
			( box_centre(Kind, T, Camera, Object, Person, X1, Y1),
			box_centre(Kind, Tp, Camera, Object, Person, X0, Y0),
			D is sqrt((X1 - X0) * (X1 - X0) + (Y1 - Y0) * (Y1 - Y0)) ),
			Ds),
		( mean_list(Ds, Mean) -> assert_move(Kind, T, Camera, Person, Mean) ; true ) )).
box_centre(head, T, Camera, Object, Person, CX, CY) :-
	head(T, Camera, Object, CX, CY, _, _, _, _, Person).
box_centre(hand, T, Camera, Object, Person, CX, CY) :-
	hand(T, Camera, Object, CX, CY, _, _, _, _, Person).
assert_move(Kind, T, Camera, Person, D) :-
	( moves_in_host(Kind) -> host_move_add(Kind, T, Camera, Person, D)
	; move_fact(Kind, T, Camera, Person, D, Fact), assertz(Fact) ).

%!	init_head
%
%	The head movements of every step (offline modes).

init_head :-
	init_moves(head).

%!	init_hand
%
%	The hand movements of every step (offline modes).

init_hand :-
	init_moves(hand).
% The hand pass has always shown the head pass's progress text too.
init_moves(Kind) :-
	( test_mode([realtime]) -> true
	; init_host_moves(Kind),
		step(S), progress('generating head_move', generate_moves_pass(Kind, S)) ).
% At init the steps are walked in order, the boxes of each fetched once and kept
% for the next; per camera and person the movements are the ones generate_all_move
% makes, added in the same order (boxes grouped by a stable keysort).
generate_moves_pass(Kind, S) :-
	begin(B),
	end(E),
	N is (E - B) // S,
	Tp is B - S,
	step_boxes(Kind, Tp, Before),
	moves_pass(0, N, B, S, Kind, Before).
moves_pass(K, N, B, S, Kind, Before) :-
	( K > N -> true
	; T is B + K * S,
		step_boxes(Kind, T, Now),
		step_moves(Now, Before, Kind, T),
		K1 is K + 1,
		moves_pass(K1, N, B, S, Kind, Now) ).
step_boxes(Kind, T, Boxes) :-
	findall((Camera-Person)-b(Object, X, Y), box_centre(Kind, T, Camera, Object, Person, X, Y),
		Boxes0),
	keysort(Boxes0, Boxes).
step_moves([], _, _, _).
step_moves([Key-Box|Now], Before0, Kind, T) :-
	key_group(Now, Key, Boxes, Rest),
	skip_keys(Before0, Key, Before),
	key_group(Before, Key, Previous, _),
	findall(D,
		( member(b(Object, X1, Y1), [Box|Boxes]),
		member(b(Object, X0, Y0), Previous),
		D is sqrt((X1 - X0) * (X1 - X0) + (Y1 - Y0) * (Y1 - Y0)) ),
		Ds),
	( mean_list(Ds, Mean) ->
		Key = Camera-Person,
		assert_move(Kind, T, Camera, Person, Mean)
	; true ),
	step_moves(Rest, Before, Kind, T).
% The leading boxes under Key, and the rest.
key_group([K-Box|Pairs], Key, [Box|Boxes], Rest) :-
	K == Key,
	!,
	key_group(Pairs, Key, Boxes, Rest).
key_group(Pairs, _, [], Pairs).
skip_keys([K-_|Pairs], Key, Rest) :-
	K @< Key,
	!,
	skip_keys(Pairs, Key, Rest).
skip_keys(Pairs, _, Pairs).
% The movements made at init for every step may go to a table of the host's
% instead of one fact each: host_moves_reset(Kind) empties it, host_move_add(Kind,
% T, Camera, Person, D) adds one, and host_move(Kind, T, Camera, Person, D) gives
% them in the order added.  The movements are then a rule over the table.  The
% real-time mode, whose movements the garbage collector retracts, keeps facts.
init_host_moves(Kind) :-
	( current_predicate(user:host_moves_reset/1) ->
		host_moves_reset(Kind),
		assertz(moves_in_host(Kind)),
		move_fact(Kind, T, Camera, Person, D, Fact),
		assertz((Fact :- host_move(Kind, T, Camera, Person, D)))
	; true ).

%!	move_fact(+Kind, ?T, ?Camera, ?Person, ?D, -Fact)
%
%	The movement fact head_move/4 or hand_move/4 of Kind.

move_fact(head, T, Camera, Person, D, head_move(T, Camera, Person, D)).
move_fact(hand, T, Camera, Person, D, hand_move(T, Camera, Person, D)).

%!	init_moves_known
%
%	Outside the real-time mode the movement facts are all made at init: whether a
%	camera shows a person moving is searched once and kept until the next init.

init_moves_known :-
	retractall(moves_known(_, _, _, _)),
	retractall(moves_known_ready),
	( test_mode([realtime]) -> true ; assertz(moves_known_ready) ).
